import { useEffect, useRef, useState, type ReactNode } from "react";
import { AnimatePresence, motion } from "framer-motion";
import {
  Check,
  ChevronRight,
  Code,
  Download,
  Flame,
  KeyRound,
  Moon,
  Sparkles,
  Sun,
  Swords,
  Terminal,
  TriangleAlert,
  type LucideIcon,
} from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { useDialogFocus } from "../shell/dialogFocus";
import { useSteppedFloat } from "./steppedFloat";
import { Spinner } from "../shell/steppedMotion";
import { backendApi, onToolchainProgress, type BackendApi } from "../shell/backendApi";
import type { ToolchainInfo, ToolchainProgress } from "../shell/records";
import {
  errorText,
  finalSettings,
  initialChoices,
  installedCompilerPath,
  noToolchain,
  percentAfter,
  progressLine,
  wizardStepCount,
  type WizardChoices,
} from "./wizardFlow";

type Subscribe = (callback: (progress: ToolchainProgress) => void) => Promise<() => void>;

export interface SetupWizardProps {
  api?: Pick<BackendApi, "detectToolchain" | "installToolchain">;
  subscribe?: Subscribe;
}

const steps = [
  { title: "欢迎来到 Veltrin IDE", subtitle: "一款专为 OI / ACM 竞赛选手打造的纯净、高效的竞赛级编程环境。" },
  {
    title: "配置编译环境",
    subtitle: "Veltrin IDE 需要 MinGW-w64 (G++) 工具链来编译与评测代码，检测缺失时可在本步一键安装。",
  },
  { title: "选择主题风格", subtitle: "深色沉浸专注，或是浅色清爽明快？" },
  { title: "配置缺省源", subtitle: "是否需要在每次新建文件时，自动为你填入代码模板？" },
  { title: "首选运行模式", subtitle: "你更喜欢内置的样例评测机，还是交互式内置终端？" },
  { title: "配置 AI 竞赛教练", subtitle: "接入大模型 API，让 AI 随时为你答疑解惑、分析时空复杂度与排查 Bug。" },
];

const features: { icon: LucideIcon; tile: string; title: string; line: string }[] = [
  { icon: Code, tile: "bg-(--accent-subtle) text-(--accent)", title: "内置极速评测", line: "多样例毫秒级比对，自动输出差异 Diff。" },
  { icon: Swords, tile: "bg-[#ff9f0a1f] text-[#ff9f0a]", title: "自动化对拍器", line: "随机数据生成，极速比对暴力与正解。" },
  { icon: Flame, tile: "bg-[#34c7591f] text-[#34c759]", title: "真实比赛模式", line: "倒计时锁定 AI，沉浸式实战模拟。" },
];

interface ToolchainState {
  info: ToolchainInfo | null;
  busy: boolean;
  phase: string;
  percent: number;
  error: string | null;
}

// Only the tile floats, on a layer of its own; the blurred glow under it
// stays still, so it is drawn once rather than on every step.
function WelcomeIcon() {
  const tile = useRef<HTMLDivElement>(null);
  useSteppedFloat(tile);
  return (
    <div data-testid="welcome-icon" className="relative mx-auto mb-5 h-20 w-20">
      <div className="absolute inset-0 rounded-3xl bg-(--accent) opacity-20 blur-xl" />
      <div
        ref={tile}
        data-testid="welcome-float"
        className="relative flex h-full w-full items-center justify-center rounded-3xl border border-(--accent)/30 bg-(--accent-subtle) text-(--accent) [will-change:translate,rotate]"
      >
        <Sparkles size={40} />
      </div>
    </div>
  );
}

function Welcome() {
  return (
    <div className="grid grid-cols-3 gap-3">
      {features.map(({ icon: Icon, tile, title, line }) => (
        <motion.div
          key={title}
          whileHover={{ y: -3 }}
          className="rounded-xl border border-(--border) bg-(--bg-elevated) p-4"
        >
          <div className={`mb-3 flex h-9 w-9 items-center justify-center rounded-lg ${tile}`}>
            <Icon size={18} />
          </div>
          <div className="text-sm font-semibold">{title}</div>
          <div className="mt-1 text-xs leading-relaxed text-(--text-secondary)">{line}</div>
        </motion.div>
      ))}
    </div>
  );
}

function ToolchainPanel({ state, onInstall }: { state: ToolchainState; onInstall: () => void }) {
  const { info, busy, phase, percent, error } = state;
  let body: ReactNode;
  if (!info) {
    body = (
      <div data-testid="toolchain-detecting" className="flex items-center justify-center gap-2 py-8 text-sm text-(--text-secondary)">
        <Spinner size={18} className="text-(--accent)" />
        正在检测编译环境...
      </div>
    );
  } else if (info.variant !== "none") {
    body = (
      <div data-testid="toolchain-ready" className="flex gap-3 rounded-xl border border-[#34c759]/30 bg-[#34c759]/10 p-4">
        <Check size={20} className="mt-0.5 shrink-0 text-[#34c759]" />
        <div className="min-w-0">
          <div className="text-sm font-semibold text-[#34c759]">编译环境已就绪</div>
          {info.version && <div className="mt-1 font-mono text-xs">{info.version}</div>}
          {info.gppPath && (
            <div className="mt-1 font-mono text-[11px] break-all text-(--text-secondary)">{info.gppPath}</div>
          )}
        </div>
      </div>
    );
  } else {
    const line = progressLine(phase, percent);
    body = (
      <div data-testid="toolchain-missing" className="space-y-4">
        <div className="flex gap-3 rounded-xl border border-(--border) bg-(--bg-elevated) p-4 text-sm leading-relaxed">
          <Download size={20} className="mt-0.5 shrink-0 text-(--accent)" />
          <div>
            未检测到可用的 G++ 工具链。可自动下载 <span className="font-mono font-bold">MinGW 13.1.0</span>
            （约 69 MB，国内镜像直连），安装到用户目录并自动完成配置。
          </div>
        </div>
        {busy ? (
          <div data-testid="install-progress">
            <div className="h-1.5 overflow-hidden rounded-full bg-(--bg-base)">
              <div
                data-testid="install-progress-fill"
                className={`h-full rounded-full transition-[width] ${line.downloading ? "bg-(--accent)" : "bg-[#ff9f0a] opacity-50"}`}
                style={{ width: `${line.barPercent}%` }}
              />
            </div>
            <div data-testid="install-progress-line" className="mt-2 font-mono text-xs text-(--text-secondary)">
              {line.text}
            </div>
          </div>
        ) : (
          <button
            type="button"
            data-testid="install-button"
            className="flex items-center gap-1.5 rounded-lg bg-(--accent) px-4 py-2 text-sm font-bold text-white hover:bg-(--accent-hover)"
            onClick={onInstall}
          >
            <Download size={16} /> 自动下载并安装
          </button>
        )}
        <div className="text-xs text-(--text-tertiary)">也可以跳过此步，稍后在「偏好设置」中手动指定编译器路径。</div>
      </div>
    );
  }
  return (
    <div className="space-y-4">
      {body}
      {error !== null && (
        <div
          data-testid="toolchain-error"
          className="flex gap-2 rounded-xl border border-[#ff453a]/30 bg-[#ff453a]/10 p-3 text-xs break-all text-[#ff453a]"
        >
          <TriangleAlert size={16} className="shrink-0" />
          {error}
        </div>
      )}
    </div>
  );
}

function ChoiceButton(props: {
  chosen: boolean;
  onChoose: () => void;
  tile: string;
  icon: ReactNode;
  title: string;
  lines: string[];
  testId: string;
}) {
  return (
    <motion.button
      type="button"
      data-testid={props.testId}
      aria-pressed={props.chosen}
      whileHover={{ scale: 1.02 }}
      whileTap={{ scale: 0.98 }}
      onClick={props.onChoose}
      className={`flex flex-1 flex-col items-center gap-3 rounded-2xl p-6 text-center transition-opacity ${
        props.chosen
          ? "border-2 border-(--accent) bg-(--accent-subtle) shadow-lg ring-4 ring-(--accent)/30"
          : "border-2 border-(--border) bg-(--bg-elevated) opacity-70 hover:opacity-100"
      }`}
    >
      <div className={`flex h-14 w-14 items-center justify-center rounded-xl border ${props.tile}`}>{props.icon}</div>
      <div className="text-sm font-bold">{props.title}</div>
      {props.lines.map((line) => (
        <div key={line} className="-mt-2 text-xs text-(--text-secondary)">
          {line}
        </div>
      ))}
    </motion.button>
  );
}

function ThemeStep({ theme, choose }: { theme: string; choose: (theme: string) => void }) {
  return (
    <div className="flex gap-4">
      <ChoiceButton
        testId="wizard-theme-dark"
        chosen={theme === "OneDarkPro"}
        onChoose={() => choose("OneDarkPro")}
        tile="border-[#333] bg-[#1e1e1e]"
        icon={<Moon size={24} className="text-[#7aa2f7]" />}
        title="One Dark Pro"
        lines={["深色护眼，高对比代码高亮"]}
      />
      <ChoiceButton
        testId="wizard-theme-light"
        chosen={theme === "GitHubLight"}
        onChoose={() => choose("GitHubLight")}
        tile="border-[#e1e4e8] bg-white"
        icon={<Sun size={24} className="text-[#e5a43b]" />}
        title="GitHub Light"
        lines={["清爽浅色，极简纯净排版"]}
      />
    </div>
  );
}

function TemplateStep({ choices, change }: { choices: WizardChoices; change: (c: Partial<WizardChoices>) => void }) {
  return (
    <div>
      <label className="flex cursor-pointer items-center gap-3 rounded-xl border border-(--border) bg-(--bg-elevated) p-4">
        <input
          type="checkbox"
          data-testid="wizard-template-toggle"
          className="h-4 w-4 accent-(--accent)"
          checked={choices.enableCodeTemplate}
          onChange={(e) => change({ enableCodeTemplate: e.target.checked })}
        />
        <div>
          <div className="text-sm font-semibold">启用代码缺省源 (Template)</div>
          <div className="text-xs text-(--text-secondary)">开启后，每次新建文件自动填入下方代码。</div>
        </div>
      </label>
      <AnimatePresence initial={false}>
        {choices.enableCodeTemplate && (
          <motion.div
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            className="overflow-hidden"
          >
            <textarea
              data-testid="wizard-template-text"
              aria-label="代码缺省源"
              spellCheck={false}
              className="mt-3 h-[160px] w-full resize-none rounded-xl border border-(--border) bg-(--bg-base) p-3 font-mono text-xs outline-none focus:border-(--accent)"
              value={choices.codeTemplate}
              onChange={(e) => change({ codeTemplate: e.target.value })}
            />
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}

function RunModeStep({ terminal, choose }: { terminal: boolean; choose: (terminal: boolean) => void }) {
  return (
    <div className="flex gap-4">
      <ChoiceButton
        testId="wizard-run-judge"
        chosen={!terminal}
        onChoose={() => choose(false)}
        tile="border-(--border) bg-(--bg-base)"
        icon={<Code size={24} className="text-(--accent)" />}
        title="样例优先 (推荐)"
        lines={["使用内置多测例评测机", "一键运行与比对全部样例"]}
      />
      <ChoiceButton
        testId="wizard-run-terminal"
        chosen={terminal}
        onChoose={() => choose(true)}
        tile="border-(--border) bg-(--bg-base)"
        icon={<Terminal size={24} className="text-[#ff9f0a]" />}
        title="终端优先"
        lines={["使用内置交互式控制台", "手动输入与调试测试点"]}
      />
    </div>
  );
}

function AiKeyStep({ aiKey, change }: { aiKey: string; change: (key: string) => void }) {
  return (
    <div className="rounded-xl border border-(--border) bg-(--bg-elevated) p-5">
      <div className="flex items-center gap-2 text-sm font-semibold">
        <KeyRound size={16} className="text-(--accent)" />
        配置 AI API 密钥 (可选)
      </div>
      <div className="mt-2 text-xs leading-relaxed text-(--text-secondary)">
        支持 DeepSeek / OpenAI 等兼容接口。若暂无密钥可直接跳过，稍后在「偏好设置」中配置。
      </div>
      <input
        type="password"
        data-testid="wizard-ai-key"
        placeholder="sk-..."
        className="mt-4 w-full rounded-lg border border-(--border) bg-(--bg-base) px-3 py-2 font-mono text-sm outline-none focus:border-(--accent)"
        value={aiKey}
        onChange={(e) => change(e.target.value)}
      />
    </div>
  );
}

export function SetupWizard({ api = backendApi, subscribe = onToolchainProgress }: SetupWizardProps = {}) {
  const [step, setStep] = useState(0);
  const focus = useDialogFocus<HTMLDivElement>();
  const [choices, setChoices] = useState(() => initialChoices(useAppStore.getState().settings));
  const [saving, setSaving] = useState(false);
  const [toolchain, setToolchain] = useState<ToolchainState>({
    info: null,
    busy: false,
    phase: "idle",
    percent: 0,
    error: null,
  });
  const change = (c: Partial<WizardChoices>) => setChoices((old) => ({ ...old, ...c }));
  const patchToolchain = (p: Partial<ToolchainState>) => setToolchain((old) => ({ ...old, ...p }));

  useEffect(() => {
    let unsubscribe: (() => void) | null = null;
    let removed = false;
    subscribe((progress) =>
      setToolchain((old) => ({ ...old, phase: progress.phase, percent: percentAfter(old.percent, progress) })),
    ).then(
      (stop) => (removed ? stop() : (unsubscribe = stop)),
      () => undefined,
    );
    return () => {
      removed = true;
      unsubscribe?.();
    };
  }, [subscribe]);

  useEffect(() => {
    if (step !== 1 || toolchain.info || toolchain.busy) return;
    patchToolchain({ busy: true });
    api.detectToolchain().then(
      (info) => patchToolchain({ info, busy: false }),
      () => patchToolchain({ info: noToolchain, busy: false }),
    );
  }, [step, toolchain.info, toolchain.busy, api]);

  const install = async () => {
    patchToolchain({ busy: true, error: null, percent: 0, phase: "download" });
    try {
      const info = await api.installToolchain();
      patchToolchain({ info });
      const path = installedCompilerPath(info);
      if (path) await useAppStore.getState().updateSettings({ compilerPath: path });
    } catch (error) {
      patchToolchain({ error: errorText(error) });
    } finally {
      patchToolchain({ busy: false });
    }
  };

  const next = async () => {
    if (step < wizardStepCount - 1) {
      setStep(step + 1);
      return;
    }
    setSaving(true);
    try {
      await useAppStore.getState().updateSettings(finalSettings(choices));
    } catch {
      // settings.json still says first run, so the wizard comes back at the next start.
    } finally {
      setSaving(false);
    }
  };

  const bodies: ReactNode[] = [
    <Welcome />,
    <ToolchainPanel state={toolchain} onInstall={() => void install()} />,
    <ThemeStep theme={choices.theme} choose={(theme) => change({ theme })} />,
    <TemplateStep choices={choices} change={change} />,
    <RunModeStep terminal={choices.preferTerminalRun} choose={(preferTerminalRun) => change({ preferTerminalRun })} />,
    <AiKeyStep aiKey={choices.aiApiKey} change={(aiApiKey) => change({ aiApiKey })} />,
  ];
  const last = step === wizardStepCount - 1;

  return (
    <div
      data-testid="setup-wizard"
      className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/60 p-6 backdrop-blur-md"
    >
      <motion.div
        {...focus}
        aria-label={steps[step].title}
        className="w-full max-w-[42rem] overflow-hidden rounded-[1.5rem] border border-(--border) bg-(--bg-surface) shadow-2xl outline-none"
        initial={{ opacity: 0, y: 30, scale: 0.95 }}
        animate={{ opacity: 1, y: 0, scale: 1 }}
        transition={{ type: "spring", stiffness: 380, damping: 28 }}
      >
        <div className="h-1 bg-(--bg-elevated)">
          <motion.div
            className="h-full bg-(--accent)"
            initial={{ width: "0%" }}
            animate={{ width: `${((step + 1) / wizardStepCount) * 100}%` }}
            transition={{ type: "spring", stiffness: 300, damping: 30 }}
          />
        </div>
        <div className="min-h-[420px] p-10">
          <AnimatePresence mode="wait">
            <motion.div
              key={step}
              data-testid="wizard-step"
              data-step={step}
              initial={{ opacity: 0, x: 25 }}
              animate={{ opacity: 1, x: 0 }}
              exit={{ opacity: 0, x: -25 }}
              transition={{ type: "spring", stiffness: 400, damping: 30 }}
            >
              <div className="mb-8 text-center">
                {step === 0 && <WelcomeIcon />}
                <h2 className="text-2xl font-bold">{steps[step].title}</h2>
                <p className="mx-auto mt-2 max-w-[28rem] text-sm text-(--text-secondary)">{steps[step].subtitle}</p>
              </div>
              {bodies[step]}
            </motion.div>
          </AnimatePresence>
        </div>
        <div className="flex items-center justify-between px-6 pb-6">
          <div className="flex gap-1.5">
            {steps.map((s, i) => (
              <div
                key={s.title}
                className={`h-1.5 rounded-full transition-all ${i === step ? "w-6 bg-(--accent)" : "w-2 bg-(--border)"}`}
              />
            ))}
          </div>
          <motion.button
            type="button"
            data-testid="wizard-next"
            disabled={saving}
            whileHover={{ scale: 1.03 }}
            whileTap={{ scale: 0.97 }}
            onClick={() => void next()}
            className="flex items-center gap-1 rounded-lg bg-(--accent) px-5 py-2 text-sm font-bold text-white hover:bg-(--accent-hover) disabled:opacity-70"
          >
            {saving ? (
              <>
                <Spinner size={16} /> 保存中...
              </>
            ) : last ? (
              <>
                <Check size={16} /> 开启体验
              </>
            ) : (
              <>
                下一步 <ChevronRight size={16} />
              </>
            )}
          </motion.button>
        </div>
      </motion.div>
    </div>
  );
}
