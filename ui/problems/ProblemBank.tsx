import { useId, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { AnimatePresence, motion } from "framer-motion";
import { ArrowRight, Download, Filter } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { useDialogFocus } from "../shell/dialogFocus";
import { activateProps } from "../shell/activate";
import type { Problem } from "../shell/records";
import { DialogOverlay, ProblemDetailModal, dialogPanelMotion } from "./ProblemDetailModal";
import { bankFilter, difficultyColour, judgeBadge, judgePageUrl } from "./problemView";
import { Spinner } from "../shell/steppedMotion";

function ProblemCard({ problem, onOpen }: { problem: Problem; onOpen: () => void }) {
  const colour = difficultyColour(problem.difficulty);
  const badge = judgeBadge(problem.oj);
  return (
    <div
      data-testid="problem-card"
      data-problem-id={problem.id}
      role="button"
      {...activateProps(onOpen)}
      className="group flex h-32 cursor-pointer flex-col justify-between rounded-2xl border border-(--border) bg-(--bg-surface) p-4 transition duration-150 hover:-translate-y-0.5 hover:shadow-lg"
    >
      <div className="flex items-center justify-between gap-2">
        <span className="rounded border border-(--border) bg-(--accent-subtle) px-1.5 py-0.5 font-mono text-xs font-bold text-(--accent)">
          {problem.id}
        </span>
        <span className="flex min-w-0 items-center gap-1.5">
          <span
            data-testid="difficulty-dot"
            className="h-2 w-2 shrink-0 rounded-full"
            style={{ background: colour, boxShadow: `0 0 6px ${colour}80` }}
          />
          <span className="truncate text-[11px] font-medium text-(--text-tertiary)">{problem.difficulty}</span>
        </span>
      </div>
      <div className="line-clamp-2 text-xs font-semibold leading-relaxed text-(--text-primary) transition-colors duration-150 group-hover:text-(--accent)">
        {problem.title}
      </div>
      <div className="flex items-center justify-between text-[11px]">
        <span data-testid="oj-badge" className="rounded px-1.5 py-0.5 font-bold" style={badge}>
          {problem.oj}
        </span>
        <span className="flex items-center text-[10px] font-medium text-(--accent) opacity-60 transition duration-150 group-hover:translate-x-0.5 group-hover:opacity-100">
          查看
          <ArrowRight size={14} />
        </span>
      </div>
    </div>
  );
}

function EmptyBank() {
  return (
    <div data-testid="bank-empty" className="flex flex-col items-center justify-center gap-2 p-12 text-center">
      <Filter size={32} className="text-(--text-tertiary) opacity-50" />
      <p className="text-xs font-medium text-(--text-secondary)">未找到匹配的题目</p>
      <p className="text-[11px] text-(--text-tertiary)">尝试更换搜索关键词，或点击右上角「拉取洛谷题目」</p>
    </div>
  );
}

interface ImportDialogProps {
  field: RefObject<HTMLInputElement>;
  input: string;
  error: string | null;
  running: boolean;
  onInput: (text: string) => void;
  onCancel: () => void;
  onSubmit: () => void;
}

function ImportDialog(props: ImportDialogProps) {
  const focus = useDialogFocus<HTMLDivElement>();
  const titleId = useId();
  return (
    <motion.div
      data-testid="import-dialog"
      {...focus}
      aria-labelledby={titleId}
      className="flex w-full max-w-md flex-col gap-4 rounded-2xl border border-(--border) bg-(--bg-surface) p-6 shadow-2xl outline-none"
      {...dialogPanelMotion}
    >
      <h2 id={titleId} className="text-base font-bold text-(--text-primary)">拉取洛谷在线题目</h2>
      <p className="text-xs leading-relaxed text-(--text-tertiary)">
        输入洛谷题目编号（如 <span className="font-mono text-(--accent)">P1001</span>
        ）或完整的题目链接，将自动解析 LaTeX 题面与样例测试点。
      </p>
      <input
        ref={props.field}
        data-testid="import-input"
        autoFocus
        className="w-full rounded-xl border border-(--border) bg-(--bg-elevated) p-2.5 font-mono text-sm text-(--text-primary) outline-none focus:border-(--accent)"
        placeholder={`例如: P1001 或 ${judgePageUrl("P1001")}`}
        value={props.input}
        onChange={(event) => props.onInput(event.target.value)}
        onKeyDown={(event) => {
          // A disabled button would stop a form's own Enter, and Enter submits also while an import runs.
          if (event.key === "Enter" && !event.nativeEvent.isComposing) props.onSubmit();
        }}
      />
      {props.error !== null && (
        <p data-testid="import-error" className="text-xs font-medium" style={{ color: "#ff453a" }}>
          {props.error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          data-testid="import-cancel"
          className="rounded-lg border border-(--border) px-3 py-1.5 text-xs font-medium text-(--text-secondary) hover:bg-(--bg-elevated)"
          onClick={props.onCancel}
        >
          取消
        </button>
        <button
          type="button"
          data-testid="import-confirm"
          onClick={props.onSubmit}
          disabled={props.running || props.input.trim() === ""}
          className="flex items-center gap-1.5 rounded-lg bg-(--accent) px-3 py-1.5 text-xs font-semibold text-white disabled:opacity-50"
        >
          {props.running && <Spinner size={14} />}
          {props.running ? "抓取中..." : "确定拉取"}
        </button>
      </div>
    </motion.div>
  );
}

export function ProblemBank() {
  const problems = useAppStore((s) => s.problems);
  const searchQuery = useAppStore((s) => s.searchQuery);
  const selectedDifficulty = useAppStore((s) => s.selectedDifficulty);
  const modalProblem = useAppStore((s) => s.modalProblem);
  const isDetailModalOpen = useAppStore((s) => s.isDetailModalOpen);
  const openProblemModal = useAppStore((s) => s.openProblemModal);
  const closeProblemModal = useAppStore((s) => s.closeProblemModal);
  const fetchOnlineProblem = useAppStore((s) => s.fetchOnlineProblem);

  const [dialogOpen, setDialogOpen] = useState(false);
  const [input, setInput] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [detailFromImport, setDetailFromImport] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  const shown = bankFilter(problems, searchQuery, selectedDifficulty);

  // Enter submits also while an import runs; only the button is disabled then.
  const runImport = async () => {
    const text = input.trim();
    if (text === "") return;
    setRunning(true);
    setError(null);
    try {
      const problem = await fetchOnlineProblem(text);
      // The store's change is drawn ahead of this page's own state, and the
      // detail dialog must know when it first draws that an import opened it.
      flushSync(() => {
        setDialogOpen(false);
        setInput("");
        setDetailFromImport(true);
      });
      openProblemModal(problem);
    } catch (failure) {
      setError(String(failure));
      // The confirm button, pressed and then disabled while the import ran, lost the focus.
      field.current?.focus();
    } finally {
      setRunning(false);
    }
  };

  return (
    <div data-testid="problem-bank" className="flex h-full select-none flex-col gap-6 overflow-y-auto p-6">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-xl font-bold tracking-tight text-(--text-primary)">最近做题</h1>
          <p className="mt-1 text-sm text-(--text-tertiary)">查看本地记录与最近访问的题目</p>
        </div>
        <button
          type="button"
          data-testid="import-open"
          className="flex items-center gap-2 rounded-lg bg-(--accent) px-4 py-2 text-sm font-medium text-white shadow-sm transition hover:brightness-110 active:scale-95"
          onClick={() => setDialogOpen(true)}
        >
          <Download size={16} />
          获取在线题目
        </button>
      </div>
      {shown.length === 0 ? (
        <EmptyBank />
      ) : (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
          {shown.map((problem, i) => (
            <ProblemCard
              key={`${problem.id}-${i}`}
              problem={problem}
              onOpen={() => {
                setDetailFromImport(false);
                openProblemModal(problem);
              }}
            />
          ))}
        </div>
      )}
      <AnimatePresence>
        {dialogOpen && (
          <DialogOverlay key="import" padding="p-4">
            <ImportDialog
              field={field}
              input={input}
              error={error}
              running={running}
              onInput={setInput}
              onCancel={() => setDialogOpen(false)}
              onSubmit={() => void runImport()}
            />
          </DialogOverlay>
        )}
      </AnimatePresence>
      <ProblemDetailModal
        modalProblem={modalProblem}
        isDetailModalOpen={isDetailModalOpen}
        closeProblemModal={closeProblemModal}
        firstControl={detailFromImport}
      />
    </div>
  );
}
