import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { motion } from "framer-motion";
import { CircleCheck, CircleX, Clock, FileCode, Layers, Plus, Terminal, Trash2, TriangleAlert } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { activateProps } from "../shell/activate";
import type { RunResult, TestCaseInput, TestCaseResult } from "../shell/records";
import {
  compileErrorColour,
  compilerLogTitleOf,
  emptyCompilerLog,
  outputNoteOf,
  shownOutputOf,
  stopReasonOf,
  verdictColours,
  type RunnerTab,
} from "./runnerView";
import { TextBlock } from "./TextBlock";
import { CaseTextField } from "./CaseTextField";
import { lazyNamed } from "../shell/afterPaint";
import { ChunkSlot } from "../shell/ChunkSlot";

// The terminal sits behind a sub-tab at start: it loads once the page is on
// screen, and its shell starts when it lands.
const TerminalPanel = lazyNamed(async () => (await import("./TerminalPanel")).TerminalPanel, true);

const verdictIcons: Record<string, typeof CircleCheck> = {
  AC: CircleCheck,
  WA: CircleX,
  TLE: Clock,
  RE: TriangleAlert,
};

function badgeStyle(colour: string) {
  return { color: colour, backgroundColor: `${colour}33`, borderColor: `${colour}4d` };
}

const badgeClass = "inline-flex items-center gap-1 rounded border px-1.5 py-px font-mono text-[11px] font-bold";

export function VerdictBadge({ verdict }: { verdict: string }) {
  const colour = verdictColours[verdict];
  const Icon = verdictIcons[verdict];
  if (!colour || !Icon) return null;
  return (
    <motion.span
      data-testid="verdict-badge"
      initial={{ opacity: 0, scale: 0.92 }}
      animate={{ opacity: 1, scale: 1 }}
      transition={{ duration: 0.15 }}
      className={badgeClass}
      style={badgeStyle(colour)}
    >
      <Icon size={11} />
      {verdict}
    </motion.span>
  );
}

function SubTabButton(props: { selected: boolean; onClick: () => void; testId: string; children: ReactNode }) {
  return (
    <button
      type="button"
      data-testid={props.testId}
      data-selected={props.selected ? "true" : "false"}
      className={`flex h-7 min-w-0 items-center gap-1.5 whitespace-nowrap rounded-md px-2.5 text-xs [&>svg]:shrink-0 ${
        props.selected
          ? "bg-(--bg-elevated) text-(--text-primary) shadow-sm"
          : "text-(--text-tertiary) hover:text-(--text-primary)"
      }`}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function ResultSummary({ result }: { result: RunResult }) {
  if (result.isCompilationError) {
    return (
      <span data-testid="result-summary" className={`${badgeClass} shrink-0`} style={badgeStyle(compileErrorColour)}>
        Compilation Error
      </span>
    );
  }
  return (
    <span data-testid="result-summary" className="flex shrink-0 items-center gap-2">
      <VerdictBadge verdict={result.overallVerdict} />
      <span className="font-mono text-[11px] text-(--text-tertiary)">
        {result.totalTimeMs} ms / {result.maxMemoryKb} KB
      </span>
    </span>
  );
}

// Texts and outputs take no part in a column's narrowest width, which is that of
// its label (and of a usable text area): a panel that holds every label whole
// shrinks the text areas, never cuts a header nor lets it run into the next,
// and a long line scrolls inside its own field instead of widening the column.
// Below that width (the case view's container narrower than 38rem) the columns
// keep their shares and the labels give way with an ellipsis.
const editorClass =
  "min-h-0 w-full min-w-20 flex-1 resize-none [contain:inline-size] rounded-md border border-(--border) bg-(--bg-elevated) p-2 font-mono text-xs text-(--text-primary) outline-none focus:border-(--accent)";
const labelClass =
  "mb-1.5 flex items-center justify-between gap-2 overflow-hidden whitespace-nowrap text-[11px] font-medium text-(--text-secondary) [&>span]:min-w-0 [&>span]:truncate";
const columnClass = "flex min-w-24 flex-col p-2 @min-[38rem]:min-w-auto";

function CaseText(props: {
  testId: string;
  label: ReactNode;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
}) {
  return (
    <div className={`${columnClass} flex-1`}>
      <div data-testid="runner-label" className={labelClass}>
        {props.label}
      </div>
      <CaseTextField
        testId={props.testId}
        className={editorClass}
        placeholder={props.placeholder}
        value={props.value}
        onChange={props.onChange}
      />
    </div>
  );
}

function CaseView(props: {
  cases: TestCaseInput[];
  result: RunResult | null;
  selectedId: number;
  select: (id: number) => void;
}) {
  const addTestcase = useAppStore((s) => s.addTestcase);
  const updateTestcase = useAppStore((s) => s.updateTestcase);
  const removeTestcase = useAppStore((s) => s.removeTestcase);
  const { cases, result, selectedId, select } = props;
  const resultOf = (id: number): TestCaseResult | undefined => result?.testcases.find((r) => r.id === id);
  const selected = cases.find((c) => c.id === selectedId);
  const selectedResult = resultOf(selectedId);
  const input = selected?.input ?? "";
  const expected = selected?.expectedOutput ?? "";

  return (
    <div className="@container flex h-full min-h-0">
      <div className="w-40 shrink-0 overflow-y-auto border-r border-(--border) p-2">
        <div className="mb-2 flex items-center justify-between">
          <span className="text-[11px] font-semibold uppercase tracking-wider text-(--text-tertiary)">Testcases</span>
          <button
            type="button"
            title="添加测试例"
            className="flex h-5 w-5 items-center justify-center rounded text-(--accent) hover:bg-(--bg-elevated)"
            onClick={addTestcase}
          >
            <Plus size={13} />
          </button>
        </div>
        <div className="flex flex-col gap-1">
          {cases.map((c, i) => {
            const caseResult = resultOf(c.id);
            const isSelected = c.id === selectedId;
            return (
              <div
                key={`${c.id}-${i}`}
                data-testid="case-row"
                data-selected={isSelected ? "true" : "false"}
                role="button"
                aria-pressed={isSelected}
                {...activateProps(() => select(c.id))}
                className={`group flex cursor-pointer items-center justify-between gap-1 rounded-md border px-2 py-1 text-xs ${
                  isSelected
                    ? "border-(--accent) bg-(--accent-subtle) text-(--text-primary)"
                    : "border-transparent bg-(--bg-elevated) text-(--text-secondary) hover:border-(--border)"
                }`}
              >
                <span className="font-mono">#{i + 1}</span>
                <span className="flex items-center gap-1">
                  {caseResult && <VerdictBadge verdict={caseResult.verdict} />}
                  {cases.length > 1 && (
                    <button
                      type="button"
                      data-testid="case-remove"
                      aria-label="删除测试例"
                      className="text-(--text-tertiary) opacity-0 hover:text-[#ff453a] focus:opacity-100 group-hover:opacity-100"
                      onClick={(e) => {
                        e.stopPropagation();
                        removeTestcase(c.id);
                      }}
                    >
                      <Trash2 size={12} />
                    </button>
                  )}
                </span>
              </div>
            );
          })}
        </div>
      </div>
      <CaseText
        testId="case-input"
        label={<span>输入 (stdin)</span>}
        placeholder="输入测试数据..."
        value={input}
        onChange={(text) => updateTestcase(selectedId, text, expected)}
      />
      <CaseText
        testId="case-expected"
        label={
          <>
            <span>期望输出 (stdout)</span>
            {expected !== "" && <span className="text-(--text-tertiary)">{expected.length} 字符</span>}
          </>
        }
        placeholder="期望输出内容..."
        value={expected}
        onChange={(text) => updateTestcase(selectedId, input, text)}
      />
      {selectedResult && <ActualOutput result={selectedResult} expected={expected} />}
    </div>
  );
}

function ActualOutput({ result, expected }: { result: TestCaseResult; expected: string }) {
  const note = outputNoteOf(result, expected);
  const colour = result.verdict === "AC" ? "#34c759" : "#ff453a";
  const reason = stopReasonOf(result);
  return (
    // The widest share of the row, so that at the window's default size its label holds the note whole.
    <div data-testid="actual-output" className={`${columnClass} flex-[1.75]`}>
      <div data-testid="runner-label" className={labelClass}>
        <span className="flex min-w-0 flex-1 items-center gap-2">
          <span>实际输出</span>
          {/* Takes only the room left, so it gives way before the time does. */}
          <span data-testid="output-note" className="min-w-0 flex-1 truncate [contain:inline-size]" style={{ color: note.colour }}>
            {note.text}
          </span>
        </span>
        <span data-testid="output-time" className="font-mono text-(--text-tertiary)">
          {result.timeMs}ms
        </span>
      </div>
      {reason && (
        <div data-testid="output-stop-reason" className="mb-1.5 break-words font-mono text-[11px]" style={{ color: colour }}>
          {reason}
        </div>
      )}
      <TextBlock
        testId="actual-output-text"
        className="min-h-0 flex-1 overflow-auto whitespace-pre-wrap [contain:inline-size] rounded-md border p-2 font-mono text-xs text-(--text-primary)"
        style={{ borderColor: `${colour}66`, backgroundColor: `${colour}0d` }}
        text={shownOutputOf(result)}
      />
    </div>
  );
}

function CompilerView({ result }: { result: RunResult | null }) {
  const compilerPath = useAppStore((s) => s.settings.compilerPath);
  const output = result?.compilerOutput ?? "";
  return (
    <div className="flex h-full min-h-0 flex-col p-3">
      <div className={labelClass}>{compilerLogTitleOf(compilerPath)}</div>
      <pre
        data-testid="compiler-output"
        className="min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-words rounded-md border border-(--border) bg-(--bg-elevated) p-2 font-mono text-xs text-(--text-primary)"
      >
        {output === "" ? emptyCompilerLog : output}
      </pre>
    </div>
  );
}

export function RunnerPanel() {
  // The cases and the result, not the tab: a key typed in the code editor makes a new tab, and the panel stays as it is.
  const activeCases = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.testcases);
  const result = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.runResult ?? null);
  const terminalRunSignal = useAppStore((s) => s.terminalRunSignal);
  const [subTab, setSubTab] = useState<RunnerTab>("cases");
  const [selectedId, setSelectedId] = useState(1);

  useEffect(() => {
    if (terminalRunSignal > 0) setSubTab("terminal");
  }, [terminalRunSignal]);

  const cases = activeCases ?? [];
  const terminalShown = subTab === "terminal";
  // The hidden terminal stays mounted for its shell, but takes no focus and no
  // keys: Tab would land in it and type into a shell nobody sees.
  const terminalLayer = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    terminalLayer.current?.toggleAttribute("inert", !terminalShown);
  }, [terminalShown]);

  return (
    <div data-testid="runner-panel" className="flex h-full min-h-0 flex-col bg-(--bg-base)">
      <div className="flex h-9 shrink-0 items-center justify-between gap-2 overflow-hidden whitespace-nowrap border-b border-(--border) bg-(--bg-surface) px-4">
        <div className="flex min-w-0 items-center gap-1">
          <SubTabButton testId="runner-tab-cases" selected={subTab === "cases"} onClick={() => setSubTab("cases")}>
            <Layers size={13} />
            <span className="truncate">测试用例 ({cases.length})</span>
          </SubTabButton>
          <SubTabButton testId="runner-tab-output" selected={subTab === "output"} onClick={() => setSubTab("output")}>
            <FileCode size={13} />
            <span className="truncate">编译输出</span>
            {result?.isCompilationError && (
              <span data-testid="compile-error-dot" className="h-2 w-2 shrink-0 rounded-full bg-[#ff453a]" />
            )}
          </SubTabButton>
          <SubTabButton testId="runner-tab-terminal" selected={terminalShown} onClick={() => setSubTab("terminal")}>
            <Terminal size={13} className="text-(--accent)" />
            <span className="truncate">集成终端 (Terminal)</span>
          </SubTabButton>
        </div>
        {result && !terminalShown && <ResultSummary result={result} />}
      </div>
      <div className="relative min-h-0 flex-1">
        <div
          ref={terminalLayer}
          data-testid="terminal-layer"
          className={`absolute inset-0 ${terminalShown ? "opacity-100" : "pointer-events-none opacity-0"}`}
        >
          <ChunkSlot view={TerminalPanel} fallback={<div className="h-full bg-(--bg-base)" />}>
            <TerminalPanel />
          </ChunkSlot>
        </div>
        {!terminalShown && (
          <div className="absolute inset-0">
            {subTab === "cases" ? (
              <CaseView cases={cases} result={result} selectedId={selectedId} select={setSelectedId} />
            ) : (
              <CompilerView result={result} />
            )}
          </div>
        )}
      </div>
    </div>
  );
}
