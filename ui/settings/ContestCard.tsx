import type { CSSProperties } from "react";
import { LogOut, Trophy } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { contestLengths, isContestRunning } from "./contest";
import { Pulse } from "../shell/steppedMotion";

// Redrawn with the page; the banner's countdown is what ends a contest on time.
export function ContestCard() {
  const endTime = useAppStore((s) => s.contestEndTime);
  const setContestEndTime = useAppStore((s) => s.setContestEndTime);
  const running = isContestRunning(endTime, Date.now());

  return (
    <section
      data-testid="contest-card"
      data-running={running ? "true" : "false"}
      className={`rounded-2xl border p-5 ${running ? "" : "border-(--border) bg-(--bg-surface)"}`}
      style={running ? { background: "rgba(255, 69, 58, 0.08)", borderColor: "rgba(255, 69, 58, 0.4)" } : undefined}
    >
      <div className="mb-3 flex items-center justify-between gap-3">
        <div className="flex items-center gap-2">
          <Pulse
            pulsing={running}
            className="h-2.5 w-2.5 rounded-full"
            style={{ background: running ? "#ff453a" : "#ff9f0a" }}
          />
          <Trophy size={16} className="text-[#ff9f0a]" />
          <h2 className="text-sm font-bold">比赛实战模拟模式 (Contest Simulation)</h2>
        </div>
        {running ? (
          <span data-testid="contest-status" className="rounded-full bg-[#ff453a] px-2.5 py-0.5 text-[11px] font-bold text-white">
            进行中 · 结束时间: {new Date(endTime!).toLocaleTimeString()}
          </span>
        ) : (
          <span data-testid="contest-status" className="text-xs text-(--text-tertiary)">
            未开启
          </span>
        )}
      </div>
      <p className="mb-4 text-xs leading-relaxed text-(--text-secondary)">
        开启后将强制禁用 AI 算法教练与思路解答功能，模拟 NOIP / CSP / NOI / ICPC 真实赛场环境。设置时长结束后将自动恢复。
      </p>
      <div className="flex flex-wrap gap-2">
        {contestLengths.map(({ label, icon: Icon, colour, ms }) => (
          <button
            key={label}
            type="button"
            data-testid="contest-length"
            className="flex items-center gap-1.5 rounded-lg border border-(--border) bg-(--bg-elevated) px-3 py-1.5 text-xs font-medium hover:border-(--hover-colour)"
            style={{ "--hover-colour": colour } as CSSProperties}
            onClick={() => setContestEndTime(Date.now() + ms)}
          >
            <Icon size={14} style={{ color: colour }} />
            {label}
          </button>
        ))}
        {running && (
          <button
            type="button"
            data-testid="contest-stop"
            className="flex items-center gap-1.5 rounded-lg bg-[#ff453a] px-3 py-1.5 text-xs font-bold text-white hover:opacity-90"
            onClick={() => setContestEndTime(null)}
          >
            <LogOut size={14} />
            提前结束比赛
          </button>
        )}
      </div>
    </section>
  );
}
