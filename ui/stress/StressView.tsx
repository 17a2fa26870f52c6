import { useState } from "react";
import { motion } from "framer-motion";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import {
  AlertTriangle,
  ArrowRight,
  Check,
  CheckCircle2,
  Copy,
  FileCode2,
  Loader2,
  Play,
  Swords,
  XCircle,
} from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import type { StressResult, StressRound } from "../shell/records";
import { useCopyMark } from "../problems/useCopyMark";
import { StressEditor } from "./StressEditor";
import { TextBlock } from "../editor/TextBlock";
import { Spinner } from "../shell/steppedMotion";

type SubTab = "sol" | "brute" | "gen";

export const roundChoices = [10, 30, 50, 100, 500];

const subTabs: { id: SubTab; label: string; colour: string; hint: string }[] = [
  { id: "sol", label: "1. 待测程序 (Solution.cpp)", colour: "var(--accent)", hint: "优化解法 / 待验证代码" },
  { id: "brute", label: "2. 暴力/基准 (Standard.cpp)", colour: "#34c759", hint: "保证正确性的暴力算法 / 题解标程" },
  { id: "gen", label: "3. 数据生成器 (Generator.cpp)", colour: "#ff9f0a", hint: "随机生成 stdin 输入数据" },
];

function Header() {
  const stressMaxRounds = useAppStore((s) => s.stressMaxRounds);
  const isStressRunning = useAppStore((s) => s.isStressRunning);
  const setStressMaxRounds = useAppStore((s) => s.setStressMaxRounds);
  const runStressAction = useAppStore((s) => s.runStressAction);
  return (
    <div className="flex h-11 shrink-0 items-center justify-between gap-4 border-b border-(--border) bg-(--bg-surface) px-4">
      <div className="flex min-w-0 items-center gap-2.5">
        <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-(--accent-subtle) text-(--accent)">
          <Swords size={16} />
        </span>
        <h1 className="shrink-0 text-xs font-bold text-(--text-primary)">对拍器 (Stress Tester)</h1>
        <p className="truncate text-[11px] text-(--text-tertiary)">通过随机生成测试数据，自动化对比待测解法与暴力正确程序</p>
      </div>
      <div className="flex shrink-0 items-center gap-3">
        <label className="flex items-center gap-2 text-xs text-(--text-secondary)">
          对拍组数:
          <select
            data-testid="stress-rounds"
            className="rounded border border-(--border) bg-(--bg-elevated) px-1.5 py-1 text-xs text-(--text-primary) disabled:opacity-50"
            value={stressMaxRounds}
            disabled={isStressRunning}
            onChange={(event) => setStressMaxRounds(Number(event.target.value))}
          >
            {roundChoices.map((n) => (
              <option key={n} value={n}>
                {n} 组
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          data-testid="stress-start"
          disabled={isStressRunning}
          className="flex items-center gap-1.5 rounded-md bg-(--accent) px-3 py-1.5 text-xs font-semibold text-white transition hover:brightness-110 active:scale-95 disabled:cursor-not-allowed disabled:opacity-50"
          onClick={() => void runStressAction()}
        >
          {isStressRunning ? <Spinner icon={Loader2} size={14} /> : <Play size={14} fill="currentColor" />}
          {isStressRunning ? "正在自动化对拍..." : "开始对拍"}
        </button>
      </div>
    </div>
  );
}

function SubTabStrip({ active, onChoose }: { active: SubTab; onChoose: (tab: SubTab) => void }) {
  return (
    <div className="flex h-8 shrink-0 items-center justify-between overflow-hidden whitespace-nowrap border-b border-(--border) bg-(--bg-surface) px-3">
      <div className="flex min-w-0 shrink items-center gap-1">
        {subTabs.map((tab) => {
          const selected = tab.id === active;
          return (
            <button
              key={tab.id}
              type="button"
              data-testid={`stress-subtab-${tab.id}`}
              data-selected={selected ? "true" : "false"}
              className={`relative flex min-w-0 items-center gap-1.5 rounded-md px-2.5 py-1 font-mono text-[11px] transition-colors ${
                selected ? "font-semibold text-(--text-primary)" : "text-(--text-tertiary) hover:text-(--text-primary)"
              }`}
              onClick={() => onChoose(tab.id)}
            >
              {selected && (
                <motion.span
                  layoutId="stressSubTab"
                  className="absolute inset-0 rounded-md border border-(--border) bg-(--bg-base) shadow-sm"
                  transition={{ duration: 0.15, ease: "easeOut" }}
                />
              )}
              <FileCode2 size={12} className="relative shrink-0" style={{ color: tab.colour }} />
              <span className="relative truncate">{tab.label}</span>
            </button>
          );
        })}
      </div>
      {/* The hint gives way before the sub-tab labels do. */}
      <span className="min-w-0 shrink-[10000] truncate pl-2 font-mono text-[11px] text-(--text-tertiary)">
        {subTabs.find((t) => t.id === active)!.hint}
      </span>
    </div>
  );
}

function ActiveEditor({ tab }: { tab: SubTab }) {
  const code = useAppStore((s) => (tab === "sol" ? s.stressSolCode : tab === "brute" ? s.stressBruteCode : s.stressGenCode));
  const setCode = useAppStore((s) =>
    tab === "sol" ? s.setStressSolCode : tab === "brute" ? s.setStressBruteCode : s.setStressGenCode,
  );
  return <StressEditor key={tab} value={code} onChange={setCode} />;
}

function ReadyState() {
  return (
    <div data-testid="stress-ready" className="flex h-full flex-col items-center justify-center gap-2 text-center">
      <Swords size={32} className="text-(--accent) opacity-40" />
      <p className="font-medium text-(--text-secondary)">准备就绪，点击右上角「开始对拍」</p>
      <p className="text-[11px] text-(--text-tertiary)">
        生成器将产生随机用例，同时运行待测代码与暴力基准，直至发现输出不一致的测试数据
      </p>
    </div>
  );
}

function ResultHeader({ result }: { result: StressResult }) {
  const importFail = useAppStore((s) => s.importStressFailToRunner);
  if (result.isCompilationError) {
    return (
      <div data-testid="stress-headline" className="flex items-center gap-2 font-semibold" style={{ color: "#ff9f0a" }}>
        <AlertTriangle size={16} />
        编译错误: 对拍前编译失败
      </div>
    );
  }
  if (result.success) {
    return (
      <div data-testid="stress-headline" className="flex items-center gap-2 font-semibold" style={{ color: "#34c759" }}>
        <CheckCircle2 size={16} />
        <span>
          {"对拍全部通过！已完成 "}
          {result.totalRounds}
          {" / "}
          {result.totalRounds}
          {" 组随机数据比对，未发现反例"}
        </span>
      </div>
    );
  }
  const failed = result.failedRound;
  return (
    <div className="flex items-center justify-between gap-3">
      <div data-testid="stress-headline" className="flex min-w-0 items-center gap-2 font-semibold" style={{ color: "#ff453a" }}>
        <XCircle size={16} className="shrink-0" />
        <span>
          {"在第 "}
          {failed?.round}
          {" 组数据发现差异！("}
          {failed?.errorMsg}
          {")"}
        </span>
      </div>
      <button
        type="button"
        data-testid="stress-import"
        className="flex shrink-0 items-center gap-1.5 rounded-md bg-(--accent) px-3 py-1.5 font-semibold text-white hover:brightness-110"
        onClick={importFail}
      >
        一键导入该测试点至主编辑器
        <ArrowRight size={14} />
      </button>
    </div>
  );
}

const blockClass = "h-32 overflow-auto rounded-lg border p-2.5 font-mono text-(--text-primary) whitespace-pre";

function OutputBlock({ label, colour, text, testId }: { label: string; colour: string; text: string; testId: string }) {
  return (
    <div className="min-w-0">
      <div className="mb-1.5 font-semibold" style={{ color: colour }}>
        {label}
      </div>
      <TextBlock testId={testId} className={blockClass} style={{ background: `${colour}0d`, borderColor: `${colour}4d` }} text={text} />
    </div>
  );
}

function FailedRound({ round }: { round: StressRound }) {
  const { mark, copy } = useCopyMark<"input">();
  return (
    <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
      <div className="min-w-0">
        <div className="mb-1.5 flex items-center justify-between">
          <span className="font-semibold text-(--text-secondary)">随机输入数据 (Input)</span>
          <button
            type="button"
            data-testid="stress-copy-input"
            className="flex items-center text-[11px] text-(--text-tertiary) hover:text-(--text-primary)"
            onClick={() => copy("input", round.input)}
          >
            {mark === "input" ? <Check size={12} color="#34c759" /> : <Copy size={12} />}
            {mark === "input" ? " 已复制" : " 复制"}
          </button>
        </div>
        <TextBlock testId="stress-input" className={`${blockClass} border-(--border) bg-(--bg-elevated)`} text={round.input} />
      </div>
      <OutputBlock
        label="待测程序输出 (Solution Output)"
        colour="#ff453a"
        text={round.solOutput === "" ? "(无输出或运行崩溃)" : round.solOutput}
        testId="stress-sol-output"
      />
      <OutputBlock
        label="暴力标准输出 (Expected Output)"
        colour="#34c759"
        text={round.bruteOutput === "" ? "(无输出)" : round.bruteOutput}
        testId="stress-brute-output"
      />
    </div>
  );
}

function ResultPanel() {
  const result = useAppStore((s) => s.stressResult);
  if (result === null) return <ReadyState />;
  return (
    <div data-testid="stress-result" className="flex flex-col gap-3">
      <ResultHeader result={result} />
      {result.isCompilationError && (
        <pre
          data-testid="stress-compiler-output"
          className="overflow-auto rounded-xl border border-(--border) bg-(--bg-elevated) p-3 font-mono whitespace-pre-wrap"
          style={{ color: "#ff9f0a" }}
        >
          {result.compilerOutput}
        </pre>
      )}
      {result.failedRound && <FailedRound round={result.failedRound} />}
    </div>
  );
}

export function StressView() {
  const [subTab, setSubTab] = useState<SubTab>("sol");
  return (
    <div data-testid="stress-view" className="flex h-full select-none flex-col bg-(--bg-base)">
      <Header />
      <div className="min-h-0 flex-1">
        <PanelGroup id="veltrin-layout-stress" autoSaveId="veltrin-layout-stress" direction="vertical">
          <Panel id="stress-code-editors" order={1} defaultSize={55} minSize={25} maxSize={80}>
            <div className="flex h-full flex-col border-b border-(--border)">
              <SubTabStrip active={subTab} onChoose={setSubTab} />
              <div className="min-h-0 flex-1 select-text">
                <ActiveEditor tab={subTab} />
              </div>
            </div>
          </Panel>
          <PanelResizeHandle className="group relative flex h-1 shrink-0 cursor-row-resize items-center justify-center bg-(--border) transition-colors hover:bg-(--accent)">
            <div className="h-0.5 w-8 rounded-full bg-(--text-tertiary) opacity-40 transition-all group-hover:bg-(--accent) group-hover:opacity-100" />
          </PanelResizeHandle>
          <Panel id="stress-results" order={2} defaultSize={45} minSize={20} maxSize={75}>
            <div className="h-full overflow-y-auto bg-(--bg-surface) p-4 text-xs">
              <ResultPanel />
            </div>
          </Panel>
        </PanelGroup>
      </div>
    </div>
  );
}
