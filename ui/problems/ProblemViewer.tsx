import { useRef } from "react";
import { motion } from "framer-motion";
import { BookOpen, Check, Clock, Copy, Cpu, ExternalLink, PanelLeftClose, Upload } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { backendApi } from "../shell/backendApi";
import type { Problem } from "../shell/records";
import { MarkdownText } from "./LazyMarkdownText";
import { judgePageUrl, memoryMb } from "./problemView";
import { useCopyMark } from "./useCopyMark";

function ViewerSection({ title, text }: { title: string; text: string }) {
  return (
    <section>
      <h3 className="mb-1.5 select-none text-[11px] font-bold uppercase tracking-widest text-(--text-tertiary)">{title}</h3>
      <MarkdownText text={text} className="text-xs leading-relaxed text-(--text-primary)" />
    </section>
  );
}

function SampleBlock(props: { label: string; text: string; marked: boolean; onCopy: () => void; testId: string }) {
  return (
    <div>
      <div className="mb-1 flex items-center justify-between font-mono text-[11px] text-(--text-tertiary)">
        <span>{props.label}</span>
        <button
          type="button"
          data-testid={`${props.testId}-copy`}
          className="flex items-center text-[9px] hover:text-(--text-primary)"
          onClick={props.onCopy}
        >
          {props.marked ? <Check size={10} color="#34c759" /> : <Copy size={10} />}
          {props.marked ? " 复制成功" : " 复制"}
        </button>
      </div>
      <pre data-testid={props.testId} className="overflow-auto rounded bg-black/20 p-1.5 font-mono text-[11px] text-(--text-primary)">
        {props.text}
      </pre>
    </div>
  );
}

function ProblemStatement({ problem }: { problem: Problem }) {
  const { mark, copy } = useCopyMark<number>();
  return (
    <div data-testid="viewer-problem" className="space-y-5">
      <div className="border-b border-(--border) pb-3">
        <div className="flex items-start justify-between gap-2">
          <h2 className="text-sm font-bold text-(--text-primary)">{problem.title}</h2>
          <button
            type="button"
            data-testid="viewer-submit"
            title="在系统默认浏览器中打开原题链接与提交"
            className="flex shrink-0 items-center gap-1 rounded bg-(--accent-subtle) px-1.5 py-0.5 text-[10px] text-(--accent) hover:underline"
            onClick={() => void backendApi.openUrl(judgePageUrl(problem.id))}
          >
            <ExternalLink size={10} />
            原题提交
          </button>
        </div>
        <div data-testid="viewer-meta" className="mt-1.5 flex gap-3 font-mono text-[10px] text-(--text-tertiary)">
          <span className="flex items-center gap-1">
            <Clock size={10} /> {problem.timeLimitMs}ms
          </span>
          <span className="flex items-center gap-1">
            <Cpu size={10} /> {memoryMb(problem)}MB
          </span>
        </div>
      </div>
      <ViewerSection title="题目描述" text={problem.descriptionMd || "暂无题目描述。"} />
      {problem.inputFormat && <ViewerSection title="输入格式" text={problem.inputFormat} />}
      {problem.outputFormat && <ViewerSection title="输出格式" text={problem.outputFormat} />}
      {problem.samples.map((sample, i) => (
        <div key={i} data-testid="viewer-sample" className="space-y-2 rounded-lg border border-(--border) bg-(--bg-elevated) p-3">
          <SampleBlock
            label={`输入 #${i + 1}`}
            text={sample.input}
            marked={mark === 2 * i}
            onCopy={() => copy(2 * i, sample.input)}
            testId={`viewer-sample-input-${i + 1}`}
          />
          <SampleBlock
            label={`输出 #${i + 1}`}
            text={sample.output}
            marked={mark === 2 * i + 1}
            onCopy={() => copy(2 * i + 1, sample.output)}
            testId={`viewer-sample-output-${i + 1}`}
          />
        </div>
      ))}
    </div>
  );
}

function PdfView({ url, onClose }: { url: string; onClose: () => void }) {
  return (
    <div data-testid="viewer-pdf" className="flex h-full flex-col">
      <div className="mb-2 flex items-center justify-between border-b border-(--border) pb-2 text-xs text-(--text-tertiary)">
        <span>PDF 已载入</span>
        <button type="button" data-testid="viewer-pdf-close" className="text-(--accent) hover:underline" onClick={onClose}>
          关闭 PDF
        </button>
      </div>
      <iframe src={url} title="PDF Viewer" className="min-h-[800px] w-full flex-1 rounded border border-(--border) bg-white" />
    </div>
  );
}

function NothingToShow() {
  return (
    <div data-testid="viewer-empty" className="flex flex-col items-center justify-center p-8 text-center">
      <BookOpen size={24} className="text-(--accent) opacity-40" />
      <p className="mt-2 text-[11px] font-medium text-(--text-secondary)">暂无题面信息</p>
      <p className="mt-1 text-[10px] text-(--text-tertiary)">可在上方选择题目，或导入本地 PDF 题单</p>
    </div>
  );
}

export function ProblemViewer({ onClose }: { onClose: () => void }) {
  const viewerProblem = useAppStore((s) => s.viewerProblem);
  const viewerPdfUrl = useAppStore((s) => s.viewerPdfUrl);
  const problems = useAppStore((s) => s.problems);
  const setViewerPdfUrl = useAppStore((s) => s.setViewerPdfUrl);
  const setActiveProblem = useAppStore((s) => s.setActiveProblem);
  const fileInput = useRef<HTMLInputElement>(null);

  const label = viewerPdfUrl ? "本地 PDF 题面" : viewerProblem?.id || "题面阅读";

  return (
    <motion.div
      data-testid="problem-viewer"
      className="flex h-full flex-col bg-(--bg-surface)"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.15, ease: "easeOut" }}
    >
      <div className="flex h-9 shrink-0 items-center justify-between gap-2 border-b border-(--border) px-3">
        <div className="flex min-w-0 max-w-[50%] items-center gap-1.5">
          <button
            type="button"
            title="隐藏侧边栏"
            className="shrink-0 rounded p-0.5 text-(--text-tertiary) hover:bg-(--bg-elevated) hover:text-(--text-primary)"
            onClick={onClose}
          >
            <PanelLeftClose size={16} />
          </button>
          <span data-testid="viewer-label" className="truncate text-xs font-bold text-(--text-primary)">
            {label}
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <select
            data-testid="viewer-select"
            aria-label="选择题目"
            className="w-24 rounded border border-(--border) bg-(--bg-elevated) px-1 py-0.5 text-[10px] text-(--text-primary)"
            value={viewerProblem?.id ?? ""}
            onChange={(event) => {
              const chosen = problems.find((p) => p.id === event.target.value);
              if (event.target.value !== "" && chosen) setActiveProblem(chosen);
            }}
          >
            <option value="">选择题目...</option>
            {problems.map((p, i) => (
              <option key={`${p.id}-${i}`} value={p.id}>
                {p.id}
              </option>
            ))}
          </select>
          <button
            type="button"
            title="打开本地 PDF (CSP/NOI 题单)"
            className="text-(--text-tertiary) hover:text-(--text-primary)"
            onClick={() => fileInput.current?.click()}
          >
            <Upload size={14} />
          </button>
          <input
            ref={fileInput}
            data-testid="viewer-pdf-input"
            type="file"
            accept=".pdf"
            className="hidden"
            onChange={(event) => {
              const file = event.target.files?.[0];
              if (file) setViewerPdfUrl(URL.createObjectURL(file));
              event.target.value = "";
            }}
          />
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-4 select-text">
        {viewerPdfUrl ? (
          <PdfView url={viewerPdfUrl} onClose={() => setViewerPdfUrl(null)} />
        ) : viewerProblem ? (
          <ProblemStatement problem={viewerProblem} />
        ) : (
          <NothingToShow />
        )}
      </div>
    </motion.div>
  );
}
