import { CircleCheck, CircleX, CodeXml, Moon, ShieldCheck, Sun } from "lucide-react";
import { useAppStore } from "./useAppStore";
import { otherTheme } from "./theme";
import type { RunResult } from "./records";
import { Pulse, Spinner } from "./steppedMotion";

// A narrow window takes its room from the least telling parts first: flex
// shrinking goes by these weights, so the fixed file facts give way before the
// compiler and the problem, and the run's state is cut last.
const giveWay = { first: "shrink-[10000]", middle: "shrink-[100]", last: "shrink" };

function RunState({ isRunning, result }: { isRunning: boolean; result: RunResult | null }) {
  if (isRunning) {
    return (
      <Pulse key="running" className="soft-fade-in flex min-w-0 items-center gap-1.5 font-semibold text-(--accent)">
        <Spinner size={12} className="shrink-0" />
        <span className="truncate">正在编译与多样例评测...</span>
      </Pulse>
    );
  }
  if (!result) {
    return (
      <span key="idle" className="soft-fade-in flex min-w-0 items-center gap-1.5 text-[10px]">
        <ShieldCheck size={12} className="shrink-0 opacity-70" />
        <span className="truncate opacity-60">就绪 (Ctrl+R 运行评测)</span>
      </span>
    );
  }
  if (result.isCompilationError) {
    return (
      <span key="ce" className="soft-fade-in flex min-w-0 items-center gap-1.5 font-semibold text-[#ff9f0a]">
        <CircleX size={12} className="shrink-0" />
        <span className="truncate">Compilation Error</span>
      </span>
    );
  }
  if (result.overallVerdict === "AC") {
    return (
      <span key="ac" className="soft-fade-in flex min-w-0 items-center gap-1.5 font-semibold text-[#34c759]">
        <CircleCheck size={12} className="shrink-0" />
        <span className="truncate">{`AC 全样例通过 (${result.totalTimeMs}ms · ${result.maxMemoryKb}KB)`}</span>
      </span>
    );
  }
  return (
    <span key="fail" className="soft-fade-in flex min-w-0 items-center gap-1.5 font-semibold text-[#ff453a]">
      <CircleX size={12} className="shrink-0" />
      <span className="truncate">{`${result.overallVerdict} 评测未通过 (${result.totalTimeMs}ms)`}</span>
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
      className="flex h-6 shrink-0 select-none items-center justify-between gap-3 overflow-hidden whitespace-nowrap border-t px-3 font-mono text-[11px]"
      style={colours}
    >
      <div className={`flex min-w-0 items-center gap-2 ${giveWay.middle}`} data-part="left">
        <span
          className={`flex min-w-0 items-center gap-1.5 ${giveWay.first}`}
          title={`当前 C++ 编译器：${settings.compilerPath}，参数：${settings.compilerFlags.join(" ")}`}
        >
          <span className="h-2 w-2 shrink-0 rounded-full bg-[#34c759]" />
          <span className="truncate font-semibold">MinGW 13.1.0 (x64)</span>
          <span className="truncate text-[10px] opacity-60">C++17</span>
        </span>
        <span className="shrink-0 opacity-30">|</span>
        {activeProblem ? (
          <span className={`flex min-w-0 items-center gap-1.5 text-[10px] ${giveWay.last}`} data-part="active-problem">
            <span className="truncate font-semibold text-(--accent)">{activeProblem.id}</span>
            <span className={`max-w-[140px] truncate opacity-80 ${giveWay.first}`}>{activeProblem.title}</span>
            <span className={`truncate opacity-60 ${giveWay.middle}`}>{`${activeProblem.timeLimitMs}ms / ${Math.round(
              activeProblem.memoryLimitKb / 1024,
            )}MB`}</span>
          </span>
        ) : (
          <span className={`truncate text-[10px] opacity-60 ${giveWay.last}`}>自由练习模式 (Free Code)</span>
        )}
      </div>
      <div className={`flex min-w-0 items-center ${giveWay.last}`} data-part="run-state">
        <RunState isRunning={isRunning} result={result} />
      </div>
      <div className={`flex min-w-0 items-center gap-3 ${giveWay.first}`} data-part="right">
        <span className={`truncate ${giveWay.first}`}>UTF-8</span>
        <span className={`truncate ${giveWay.first}`}>Spaces: 4</span>
        <span className={`flex min-w-0 items-center gap-1 ${giveWay.first}`}>
          <CodeXml size={11} className="shrink-0" />
          <span className="truncate">{" C++"}</span>
        </span>
        <span className="shrink-0 opacity-30">|</span>
        <button
          type="button"
          title={`当前主题：${light ? "GitHub Light (浅色)" : "One Dark Pro (深色)"}，点击切换`}
          className={`flex min-w-0 items-center gap-1 rounded px-1.5 py-0.5 text-[10px] hover:bg-black/10 ${giveWay.last}`}
          onClick={() => void updateSettings({ theme: otherTheme(settings.theme) }).catch(() => undefined)}
        >
          {light ? <Sun size={11} color="#e5a43b" className="shrink-0" /> : <Moon size={11} color="#7aa2f7" className="shrink-0" />}
          <span className="truncate">{light ? "GitHub Light" : "One Dark Pro"}</span>
        </button>
      </div>
    </footer>
  );
}
