import { useEffect, useState, type ReactNode } from "react";
import { Check, Code, Info, Minus, Moon, Palette, Plus, Sparkles, Sun, Terminal, Type, type LucideIcon } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import type { AppSettings } from "../shell/records";
import { judgeHost } from "../problems/problemView";
import { ContestCard } from "./ContestCard";
import { TemplateEditor } from "./TemplateEditor";
import { Pulse } from "../shell/steppedMotion";
import {
  editFontSizeField,
  flagsOf,
  flagsText,
  fontSizePresets,
  leaveFontSizeField,
  shownFontFamily,
  shownFontSize,
  stepFontSize,
} from "./settingsFields";

const themeOptions = [
  {
    id: "OneDarkPro",
    name: "One Dark Pro",
    description: "经典 VS Code / Atom 深色，高对比度代码高亮，低疲劳护眼",
    background: "#1e1e1e",
    text: "#cccccc",
    light: false,
  },
  {
    id: "GitHubLight",
    name: "GitHub Light",
    description: "清爽白皙日光浅色，苹果与 GitHub 极简排版，清晰明了",
    background: "#ffffff",
    text: "#1f2328",
    light: true,
  },
];

const fontOptions = [
  { id: "Cascadia Mono", description: "微软现代等宽字体，符号与数字清晰利落" },
  { id: "JetBrains Mono", description: "专为程序员设计，代码辨识度极佳" },
  { id: "Fira Code", description: "经典开源等宽字体，连字与排版优美" },
  { id: "Consolas", description: "Windows / NOIP 赛场经典标准等宽字体" },
  { id: "Courier New", description: "传统等宽打印字体，历史悠久且通用" },
  { id: "Source Code Pro", description: "Adobe 开源等宽字体，字母结构规整" },
];

const previewSample = [
  "#include <iostream>",
  "#include <vector>",
  "#include <algorithm>",
  "using namespace std;",
  "",
  "int main() {",
  "    ios::sync_with_stdio(false);",
  "    cin.tie(nullptr);",
  '    cout << "Veltrin IDE - 专为 OI 选手打造" << "\\n";',
  "    return 0;",
  "}",
].join("\n");

const fieldClass =
  "w-full rounded-lg border border-(--border) bg-(--bg-base) px-3 py-2 font-mono text-xs text-(--text-primary) outline-none focus:border-(--accent)";

function Card({ icon: Icon, title, right, children, testId }: {
  icon: LucideIcon;
  title: string;
  right?: ReactNode;
  children: ReactNode;
  testId: string;
}) {
  return (
    <section data-testid={testId} className="rounded-2xl border border-(--border) bg-(--bg-surface) p-5">
      <div className="mb-4 flex items-center justify-between gap-3">
        <div className="flex items-center gap-2">
          <Icon size={16} className="text-(--accent)" />
          <h2 className="text-sm font-bold">{title}</h2>
        </div>
        {right}
      </div>
      {children}
    </section>
  );
}

function TextSetting(props: {
  label: string;
  testId: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  onBlur?: () => void;
  masked?: boolean;
}) {
  return (
    <label className="block">
      <span className="mb-1.5 block text-xs text-(--text-secondary)">{props.label}</span>
      <input
        type={props.masked ? "password" : "text"}
        data-testid={props.testId}
        className={fieldClass}
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        onBlur={props.onBlur}
      />
    </label>
  );
}

// Made again from the stored list at every key, the text would lose a blank
// typed at its end before the next flag could follow it: while it is being
// edited the field keeps what was typed, and shows the list again once left.
function FlagsSetting({ flags, write }: { flags: string[]; write: (flags: string[]) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <TextSetting
      label="编译参数标志 (空格分隔)"
      testId="compiler-flags"
      placeholder="-O2 -std=c++17 -Wall -Wextra"
      value={typed ?? flagsText(flags)}
      onChange={(text) => {
        setTyped(text);
        write(flagsOf(text));
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

export function SettingsView() {
  const settings = useAppStore((s) => s.settings);
  const updateSettings = useAppStore((s) => s.updateSettings);
  const [draft, setDraft] = useState<AppSettings>(settings);
  const [sizeText, setSizeText] = useState(String(shownFontSize(settings.fontSize)));

  useEffect(() => {
    setDraft(settings);
    setSizeText(String(shownFontSize(settings.fontSize)));
  }, [settings]);

  // The page never waits for a save: a failure leaves the change in the page and the store.
  const write = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
    setDraft((old) => ({ ...old, [key]: value }));
    updateSettings({ [key]: value } as Partial<AppSettings>).catch(() => undefined);
  };
  const writeSize = (size: number) => {
    setSizeText(String(size));
    write("fontSize", size);
  };

  const family = shownFontFamily(draft.fontFamily);
  const size = shownFontSize(draft.fontSize);

  return (
    <div data-testid="settings-view" className="h-full overflow-y-auto select-none">
      <div className="mx-auto max-w-[56rem] space-y-6 p-6">
        <header className="flex items-start justify-between gap-4">
          <div>
            <h1 className="text-xl font-bold">偏好设置</h1>
            <p className="mt-1 text-xs text-(--text-secondary)">
              配置 IDE 界面主题、比赛实战模式、代码字体排版、本地 C++ 编译器与 AI 算法教练
            </p>
          </div>
          <span className="flex shrink-0 items-center gap-1.5 rounded-md border border-(--border) px-2 py-1 text-[11px] text-(--text-secondary)">
            <Pulse className="h-1.5 w-1.5 rounded-full bg-[#34c759]" />
            实时自动同步
          </span>
        </header>

        <ContestCard />

        <Card testId="theme-card" icon={Palette} title="IDE 界面主题 (Theme Palette)">
          <div className="grid gap-3 md:grid-cols-2">
            {themeOptions.map((option) => {
              const selected = draft.theme === option.id;
              return (
                <button
                  key={option.id}
                  type="button"
                  data-testid="theme-option"
                  data-theme-id={option.id}
                  aria-pressed={selected}
                  onClick={() => write("theme", option.id)}
                  className={`rounded-xl border p-4 text-left transition-colors ${
                    selected
                      ? "border-(--accent) bg-(--accent-subtle) ring-2 ring-(--accent)"
                      : "border-(--border) bg-(--bg-elevated)"
                  }`}
                >
                  <div className="flex items-center gap-3">
                    <div
                      className="flex h-9 w-9 items-center justify-center rounded-lg border"
                      style={{ background: option.background, borderColor: option.light ? "#d0d7de" : "#333333" }}
                    >
                      {option.light ? <Sun size={16} color="#e5a43b" /> : <Moon size={16} color="#7aa2f7" />}
                    </div>
                    <div className="flex-1">
                      <div className="text-sm font-semibold">{option.name}</div>
                      <div className="text-[11px] text-(--text-secondary)">{option.light ? "浅色日光模式" : "深色暗黑模式"}</div>
                    </div>
                    {selected && (
                      <span className="flex h-5 w-5 items-center justify-center rounded-full bg-(--accent) text-white">
                        <Check size={12} />
                      </span>
                    )}
                  </div>
                  <div
                    className="mt-3 rounded-md border px-3 py-1.5 font-mono text-xs"
                    style={{ background: option.background, color: option.text, borderColor: option.light ? "#e1e4e8" : "#303030" }}
                  >
                    <span style={{ color: option.light ? "#cf222e" : "#c678dd" }}>int</span> main(){" "}
                    <span style={{ color: option.light ? "#6e7781" : "#5c6370" }}>// {option.name}</span>
                  </div>
                  <div className="mt-2 text-[11px] text-(--text-secondary)">{option.description}</div>
                </button>
              );
            })}
          </div>
        </Card>

        <Card
          testId="template-card"
          icon={Code}
          title="新建文件缺省源 (Custom Code Boilerplate)"
          right={
            <label className="flex items-center gap-2 text-xs text-(--text-secondary)">
              {draft.enableCodeTemplate ? "已启用自动填入" : "未启用(新建纯空白文件)"}
              <input
                type="checkbox"
                data-testid="template-toggle"
                className="h-4 w-4 accent-(--accent)"
                checked={draft.enableCodeTemplate}
                onChange={(e) => write("enableCodeTemplate", e.target.checked)}
              />
            </label>
          }
        >
          {draft.enableCodeTemplate ? (
            <div className="space-y-3">
              <p className="text-xs text-(--text-secondary)">
                每次新建 <code className="font-mono text-(--accent)">.cpp</code> 标签页时，自动将以下模板代码填入编辑器：
              </p>
              <TemplateEditor
                value={draft.codeTemplate}
                theme={draft.theme}
                fontFamily={draft.fontFamily}
                onChange={(text) => write("codeTemplate", text)}
              />
            </div>
          ) : (
            <p className="text-xs text-(--text-tertiary)">
              未开启自定义缺省源。新建代码标签页默认完全为空 (0 行空白文件)。
            </p>
          )}
        </Card>

        <Card testId="compiler-card" icon={Terminal} title="C++ 编译器环境 (MinGW / GCC)">
          <div className="grid gap-4 md:grid-cols-2">
            <TextSetting
              label="编译器可执行路径 (g++)"
              testId="compiler-path"
              placeholder={"g++ 或 C:\\\\Qt\\\\Tools\\\\mingw1310_64\\\\bin\\\\g++.exe"}
              value={draft.compilerPath}
              onChange={(text) => write("compilerPath", text)}
            />
            <FlagsSetting flags={draft.compilerFlags} write={(flags) => write("compilerFlags", flags)} />
          </div>
        </Card>

        <Card testId="judge-card" icon={Info} title="洛谷 (Luogu) 题面同步机制说明">
          <p className="text-xs leading-relaxed text-(--text-secondary)">
            Veltrin IDE 通过调用洛谷公开内容接口（
            <code className="font-mono text-(--accent)">{`https://${judgeHost}/problem/{id}?_contentOnly=1`}</code>
            ）自动解析题面 LaTeX 源码、时空限制与输入输出样例，并缓存于本地（
            <code className="font-mono text-(--accent)">~/.vizidiz/problems.json</code>
            ），支持无网络离线练习。
          </p>
        </Card>

        <Card testId="ai-card" icon={Sparkles} title="AI 竞赛教练模型接口 (OpenAI / DeepSeek 兼容)">
          <div className="space-y-4">
            <TextSetting
              label="API Base URL (端点地址)"
              testId="ai-base-url"
              placeholder="https://api.openai.com/v1 或 https://api.deepseek.com"
              value={draft.aiBaseUrl}
              onChange={(text) => write("aiBaseUrl", text)}
            />
            <TextSetting
              label="API Key (令牌密钥)"
              testId="ai-api-key"
              masked
              placeholder="sk-..."
              value={draft.aiApiKey}
              onChange={(text) => write("aiApiKey", text)}
            />
            <TextSetting
              label="模型名称 (Model)"
              testId="ai-model"
              placeholder="deepseek-chat 或 gpt-4o-mini"
              value={draft.aiModel}
              onChange={(text) => write("aiModel", text)}
            />
          </div>
        </Card>

        <Card testId="typography-card" icon={Type} title="代码编辑器字体与字号 (Typography)">
          <div className="mb-2 text-xs text-(--text-secondary)">选择编辑器等宽字体族 (Font Family)</div>
          <div className="grid gap-3 md:grid-cols-3">
            {fontOptions.map((font) => {
              const selected = family === font.id;
              return (
                <button
                  key={font.id}
                  type="button"
                  data-testid="font-option"
                  data-font-id={font.id}
                  aria-pressed={selected}
                  onClick={() => write("fontFamily", font.id)}
                  className={`rounded-xl border p-3 text-left ${
                    selected ? "border-(--accent) bg-(--accent-subtle) ring-1 ring-(--accent)" : "border-(--border) bg-(--bg-elevated)"
                  }`}
                >
                  <div className="flex items-center justify-between">
                    <span className="text-sm font-semibold" style={{ fontFamily: `${font.id}, monospace` }}>
                      {font.id}
                    </span>
                    {selected && <Check size={14} className="text-(--accent)" />}
                  </div>
                  <div className="mt-2 rounded bg-black/10 px-2 py-1 text-[11px]" style={{ fontFamily: `${font.id}, monospace` }}>
                    for (int i = 0; i &lt; n; ++i)
                  </div>
                  <div className="mt-2 truncate text-[11px] text-(--text-secondary)">{font.description}</div>
                </button>
              );
            })}
          </div>

          <div className="my-5 border-t border-(--border)" />
          <div className="mb-2 text-xs text-(--text-secondary)">编辑器字号大小 (Font Size)</div>
          <div className="flex flex-wrap items-center gap-4">
            <div className="flex items-center gap-2">
              <div className="flex overflow-hidden rounded-lg border border-(--border)">
                <button
                  type="button"
                  data-testid="font-size-minus"
                  title="减小字号"
                  className="bg-(--bg-elevated) px-2 hover:bg-(--bg-overlay)"
                  onClick={() => writeSize(stepFontSize(sizeText, draft.fontSize, -1))}
                >
                  <Minus size={14} />
                </button>
                <input
                  data-testid="font-size"
                  aria-label="编辑器字号大小 (Font Size)"
                  className="w-12 bg-(--bg-base) py-1 text-center font-mono text-sm font-bold outline-none"
                  value={sizeText}
                  onChange={(e) => {
                    const edit = editFontSizeField(e.target.value);
                    setSizeText(edit.text);
                    if (edit.write !== null) write("fontSize", edit.write);
                  }}
                  onBlur={() => {
                    const left = leaveFontSizeField(sizeText);
                    setSizeText(left.text);
                    if (left.draftSize !== null) setDraft((old) => ({ ...old, fontSize: left.draftSize! }));
                  }}
                />
                <button
                  type="button"
                  data-testid="font-size-plus"
                  title="增大字号"
                  className="bg-(--bg-elevated) px-2 hover:bg-(--bg-overlay)"
                  onClick={() => writeSize(stepFontSize(sizeText, draft.fontSize, 1))}
                >
                  <Plus size={14} />
                </button>
              </div>
              <span className="text-xs text-(--text-secondary)">px (范围 10~36)</span>
            </div>
            <div className="flex flex-wrap items-center gap-1.5">
              <span className="text-xs text-(--text-secondary)">常用预设:</span>
              {fontSizePresets.map((preset) => (
                <button
                  key={preset}
                  type="button"
                  data-testid="font-size-preset"
                  aria-pressed={preset === size}
                  className={`rounded-md px-2 py-0.5 text-xs ${
                    preset === size ? "bg-(--accent) font-bold text-white" : "border border-(--border) bg-(--bg-elevated)"
                  }`}
                  onClick={() => writeSize(preset)}
                >
                  {preset}px
                </button>
              ))}
            </div>
          </div>

          <div className="mt-5 overflow-hidden rounded-xl border border-(--border)">
            <div className="flex justify-between border-b border-(--border) bg-(--bg-elevated) px-3 py-1.5 text-[11px] text-(--text-secondary)">
              <span>实时效果预览</span>
              <span data-testid="font-preview-label">
                {family} · {size}px
              </span>
            </div>
            <pre
              data-testid="font-preview"
              className="overflow-x-auto bg-(--bg-base) p-3 select-text"
              style={{ fontFamily: `${family}, Consolas, monospace`, fontSize: `${size}px` }}
            >
              {previewSample}
            </pre>
          </div>
        </Card>
      </div>
    </div>
  );
}
