import { useId, type ReactNode } from "react";
import { AnimatePresence, motion } from "framer-motion";
import { Check, Clock, Copy, Cpu, ExternalLink, Play, X } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { useDialogFocus } from "../shell/dialogFocus";
import { backendApi } from "../shell/backendApi";
import type { Problem } from "../shell/records";
import { MarkdownText } from "./LazyMarkdownText";
import { memoryMb } from "./problemView";
import { useCopyMark } from "./useCopyMark";

// Dialog panels come in from a little smaller and lower, and leave the same way.
export const dialogPanelMotion = {
  initial: { opacity: 0, scale: 0.96, y: 8 },
  animate: { opacity: 1, scale: 1, y: 0 },
  exit: { opacity: 0, scale: 0.96, y: 8 },
  transition: { duration: 0.18, ease: [0.16, 1, 0.3, 1] as const },
};

const iconButton =
  "rounded-lg border border-(--border) p-1.5 text-(--text-secondary) transition-colors hover:bg-(--bg-elevated) hover:text-(--text-primary)";

function Section({ title, children, gap = "mb-2" }: { title: string; children: ReactNode; gap?: string }) {
  return (
    <section>
      <h3 className={`${gap} select-none text-xs font-bold uppercase tracking-widest text-(--text-tertiary)`}>{title}</h3>
      {children}
    </section>
  );
}

function Rendered({ text }: { text: string }) {
  return <MarkdownText text={text} className="text-sm leading-relaxed text-(--text-primary)" />;
}

function CopyButton({ marked, onClick, testId }: { marked: boolean; onClick: () => void; testId: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      className="flex items-center text-[10px] text-(--text-tertiary) hover:text-(--text-primary)"
      onClick={onClick}
    >
      {marked ? <Check size={12} color="#34c759" /> : <Copy size={12} />}
      {marked ? " 已复制" : " 复制"}
    </button>
  );
}

function SampleColumn(props: { label: string; text: string; marked: boolean; onCopy: () => void; testId: string }) {
  return (
    <div className="min-w-0">
      <div className="mb-2 flex items-center justify-between">
        <span className="text-[11px] font-semibold text-(--text-tertiary)">{props.label}</span>
        <CopyButton marked={props.marked} onClick={props.onCopy} testId={`${props.testId}-copy`} />
      </div>
      <pre
        data-testid={props.testId}
        className="overflow-auto rounded-lg border border-white/5 bg-black/20 p-2.5 font-mono text-xs text-(--text-primary)"
      >
        {props.text}
      </pre>
    </div>
  );
}

function DetailPanel({ problem, onClose, firstControl }: { problem: Problem; onClose: () => void; firstControl: boolean }) {
  const setActiveProblem = useAppStore((s) => s.setActiveProblem);
  const { mark, copy } = useCopyMark<number>();
  const focus = useDialogFocus<HTMLDivElement>({ firstControl });
  const titleId = useId();
  return (
    <motion.div
      data-testid="problem-detail"
      {...focus}
      aria-labelledby={titleId}
      className="flex max-h-[90vh] w-full max-w-4xl flex-col overflow-hidden rounded-2xl border border-(--border) bg-(--bg-surface) text-sm shadow-2xl outline-none"
      {...dialogPanelMotion}
    >
      <header className="flex items-center justify-between gap-4 border-b border-(--border) px-6 py-4">
        <div className="flex min-w-0 items-center gap-3">
          <span className="shrink-0 rounded-md border border-(--border) bg-(--accent-subtle) px-2 py-0.5 font-mono text-sm font-bold text-(--accent)">
            {problem.id}
          </span>
          <h2 id={titleId} data-testid="detail-title" className="truncate text-base font-bold text-(--text-primary)">
            {problem.title}
          </h2>
          <span
            className="shrink-0 rounded-md px-2 py-0.5 text-[11px] font-bold text-(--color-ac)"
            style={{ background: "rgba(52, 199, 89, 0.15)" }}
          >
            {problem.difficulty}
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <button
            type="button"
            data-testid="detail-open-source"
            title="在系统默认浏览器中查看原题"
            className={iconButton}
            onClick={() => void backendApi.openUrl(problem.sourceUrl)}
          >
            <ExternalLink size={16} />
          </button>
          <button
            type="button"
            data-testid="detail-practice"
            className="flex items-center gap-1.5 rounded-lg bg-(--accent) px-3 py-1.5 text-xs font-semibold text-white shadow-sm transition hover:brightness-110 active:scale-95"
            onClick={() => {
              setActiveProblem(problem);
              onClose();
            }}
          >
            <Play size={14} fill="currentColor" />
            开始练习
          </button>
          <button type="button" data-testid="detail-close" aria-label="关闭" className={`ml-1 ${iconButton}`} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
      </header>
      <div className="flex-1 space-y-6 overflow-y-auto p-6 select-text">
        <div className="flex select-none flex-wrap items-center gap-4 font-mono text-xs text-(--text-tertiary)">
          <span data-testid="detail-time" className="flex items-center gap-1">
            <Clock size={12} />
            {" 时间限制: "}
            {problem.timeLimitMs}
            {" ms"}
          </span>
          <span data-testid="detail-memory" className="flex items-center gap-1">
            <Cpu size={12} />
            {" 空间限制: "}
            {memoryMb(problem)}
            {" MB"}
          </span>
          <span className="rounded border border-(--border) bg-(--bg-elevated) px-2 py-0.5">
            来源: {problem.oj}
          </span>
        </div>
        <Section title="题目描述">
          <div data-testid="detail-description">
            {problem.descriptionMd ? (
              <Rendered text={problem.descriptionMd} />
            ) : (
              <p className="text-sm text-(--text-primary)">暂无题目描述。</p>
            )}
          </div>
        </Section>
        {problem.inputFormat && (
          <Section title="输入格式">
            <Rendered text={problem.inputFormat} />
          </Section>
        )}
        {problem.outputFormat && (
          <Section title="输出格式">
            <Rendered text={problem.outputFormat} />
          </Section>
        )}
        {problem.samples.length > 0 && (
          <Section title="输入输出样例" gap="mb-3">
            <div data-testid="detail-samples" className="space-y-4">
              {problem.samples.map((sample, i) => (
                <div key={i} className="grid grid-cols-2 gap-4 rounded-xl border border-(--border) bg-(--bg-elevated) p-4">
                  <SampleColumn
                    label={`样例输入 #${i + 1}`}
                    text={sample.input}
                    marked={mark === 2 * i}
                    onCopy={() => copy(2 * i, sample.input)}
                    testId={`detail-sample-input-${i + 1}`}
                  />
                  <SampleColumn
                    label={`样例输出 #${i + 1}`}
                    text={sample.output}
                    marked={mark === 2 * i + 1}
                    onCopy={() => copy(2 * i + 1, sample.output)}
                    testId={`detail-sample-output-${i + 1}`}
                  />
                </div>
              ))}
            </div>
          </Section>
        )}
        {problem.hint && (
          <Section title="说明 / 提示">
            <Rendered text={problem.hint} />
          </Section>
        )}
      </div>
    </motion.div>
  );
}

export function DialogOverlay({ children, padding }: { children: ReactNode; padding: string }) {
  return (
    <motion.div
      className={`fixed inset-0 z-50 flex select-none items-center justify-center bg-black/60 backdrop-blur-sm ${padding}`}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.15 }}
    >
      {children}
    </motion.div>
  );
}

// Opened from a card the dialog itself takes the focus; opened by an import,
// whose dialog held it, its first control does (`firstControl`).
export function ProblemDetailModal(props: {
  modalProblem: Problem | null;
  isDetailModalOpen: boolean;
  closeProblemModal: () => void;
  firstControl?: boolean;
}) {
  const shown = props.isDetailModalOpen && props.modalProblem !== null;
  return (
    <AnimatePresence>
      {shown && (
        <DialogOverlay key="detail" padding="p-6">
          <DetailPanel problem={props.modalProblem!} onClose={props.closeProblemModal} firstControl={props.firstControl ?? false} />
        </DialogOverlay>
      )}
    </AnimatePresence>
  );
}
