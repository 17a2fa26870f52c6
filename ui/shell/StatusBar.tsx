import { CircleCheck, CircleX, CodeXml, LoaderCircle, Moon, ShieldCheck, Sun } from "lucide-react";
import { useAppStore } from "./useAppStore";
import { otherTheme } from "./theme";
import type { RunResult } from "./records";

function RunState({ isRunning, result }: { isRunning: boolean; result: RunResult | null }) {
  if (isRunning) {
    return (
      <span key="running" className="soft-fade-in flex animate-pulse items-center gap-1.5 font-semibold text-(--accent)">
        <LoaderCircle size={12} className="animate-spin" />
        正在编译与多样例评测...
      </span>
    );
  }
  if (!result) {
    return (
      <span key="idle" className="soft-fade-in flex items-center gap-1.5 text-[10px]">
        <ShieldCheck size={12} className="opacity-70" />
        <span className="opacity-60">就绪 (Ctrl+R 运行评测)</span>
      </span>
    );
  }
  if (result.isCompilationError) {
    return (
      <span key="ce" className="soft-fade-in flex items-center gap-1.5 font-semibold text-[#ff9f0a]">
        <CircleX size={12} />
        Compilation Error
      </span>
    );
  }
  if (result.overallVerdict === "AC") {
    return (
      <span key="ac" className="soft-fade-in flex items-center gap-1.5 font-semibold text-[#34c759]">
        <CircleCheck size={12} />
        {`AC 全样例通过 (${result.totalTimeMs}ms · ${result.maxMemoryKb}KB)`}
      </span>
    );
  }
  return (
    <span key="fail" className="soft-fade-in flex items-center gap-1.5 font-semibold text-[#ff453a]">
      <CircleX size={12} />
      {`${result.overallVerdict} 评测未通过 (${result.totalTimeMs}ms)`}
    </span>
  );
}

export function StatusBar() {
  const settings = useAppStore((s) => s.settings);
  const activeProblem = useAppStore((s) => s.activeProblem);
  const isRunning = useAppStore((s) => s.isRunning);
  const result = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.runResult ?? null);
  const updateSettings = useAppStore((s) => s.updateSettings);
  const light = settings.theme === "GitHubLight";
  const colours = light
    ? { background: "#f6f8fa", borderColor: "#d0d7de", color: "#57606a" }
    : { background: "#181818", borderColor: "#2b2b2b", color: "#8b949e" };

  return (
    <footer
      className="flex h-6 shrink-0 select-none items-center justify-between border-t px-3 font-mono text-[11px]"
      style={colours}
    >
      <div className="flex min-w-0 items-center gap-2">
        <span
          className="flex items-center gap-1.5"
          title={`当前 C++ 编译器：${settings.compilerPath}，参数：${settings.compilerFlags.join(" ")}`}
        >
          <span className="h-2 w-2 rounded-full bg-[#34c759]" />
          <span className="font-semibold">MinGW 13.1.0 (x64)</span>
          <span className="text-[10px] opacity-60">C++17</span>
        </span>
        <span className="opacity-30">|</span>
        {activeProblem ? (
          <span className="flex min-w-0 items-center gap-1.5 text-[10px]" data-part="active-problem">
            <span className="font-semibold text-(--accent)">{activeProblem.id}</span>
            <span className="max-w-[140px] truncate opacity-80">{activeProblem.title}</span>
            <span className="opacity-60">{`${activeProblem.timeLimitMs}ms / ${Math.round(
              activeProblem.memoryLimitKb / 1024,
            )}MB`}</span>
          </span>
        ) : (
          <span className="text-[10px] opacity-60">自由练习模式 (Free Code)</span>
        )}
      </div>
      <div className="flex items-center" data-part="run-state">
        <RunState isRunning={isRunning} result={result} />
      </div>
      <div className="flex items-center gap-3">
        <span>UTF-8</span>
        <span>Spaces: 4</span>
        <span className="flex items-center gap-1">
          <CodeXml size={11} />
          {" C++"}
        </span>
        <span className="opacity-30">|</span>
        <button
          type="button"
          title={`当前主题：${light ? "GitHub Light (浅色)" : "One Dark Pro (深色)"}，点击切换`}
          className="flex items-center gap-1 rounded px-1.5 py-0.5 text-[10px] hover:bg-black/10"
          onClick={() => void updateSettings({ theme: otherTheme(settings.theme) }).catch(() => undefined)}
        >
          {light ? <Sun size={11} color="#e5a43b" /> : <Moon size={11} color="#7aa2f7" />}
          {light ? "GitHub Light" : "One Dark Pro"}
        </button>
      </div>
    </footer>
  );
}
