import { useEffect, useId, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { AnimatePresence, motion } from "framer-motion";
import { Clock, LogOut, ShieldAlert, Trophy } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { useDialogFocus } from "../shell/dialogFocus";
import { clockParts, isUrgent, remainingMs } from "./contest";
import { Pulse, onBeat } from "../shell/steppedMotion";

const ease = [0.16, 1, 0.3, 1] as const;

// The remaining time, told each second only to the few texts that show it:
// the strip itself draws again only when the contest turns urgent or ends.
interface Countdown {
  remaining: () => number;
  listen: (listener: () => void) => () => void;
}

// Counts down to the end time on the marks' beat, and ends the contest itself when it reaches zero.
function useCountdown(endTime: number | null, end: () => void): Countdown {
  const [countdown] = useState(() => {
    let remaining = 0;
    const listeners = new Set<() => void>();
    return {
      remaining: () => remaining,
      listen: (listener: () => void) => {
        listeners.add(listener);
        return () => void listeners.delete(listener);
      },
      set: (left: number) => {
        remaining = left;
        for (const listener of listeners) listener();
      },
    };
  });
  useEffect(() => {
    if (endTime === null) {
      countdown.set(0);
      return;
    }
    const tick = () => {
      const left = remainingMs(endTime, Date.now());
      countdown.set(left);
      if (left === 0) end();
    };
    tick();
    return onBeat(tick);
  }, [countdown, endTime, end]);
  return countdown;
}

const useRemaining = <T,>(countdown: Countdown, shown: (remaining: number) => T): T =>
  useSyncExternalStore(countdown.listen, () => shown(countdown.remaining()));

// The digits are written into their own text nodes on each beat, not drawn
// by a render of the clock: the page's frame of a changed digit is all that a
// second of the contest costs.
function RemainingDigits({ countdown, urgent }: { countdown: Countdown; urgent: boolean }) {
  const digits = useRef<(HTMLSpanElement | null)[]>([]);
  useLayoutEffect(() => {
    const show = () => {
      clockParts(countdown.remaining()).forEach((part, i) => {
        const text = digits.current[i]?.firstChild;
        if (text instanceof Text && text.data !== part) text.data = part;
      });
    };
    show();
    return countdown.listen(show);
  }, [countdown]);
  return (
    <span data-testid="contest-remaining" className="flex items-center gap-1 font-mono font-bold">
      {clockParts(countdown.remaining()).map((part, i) => (
        <span key={i} className="flex items-center gap-1">
          {i > 0 && <span>:</span>}
          <span
            ref={(element) => {
              digits.current[i] = element;
            }}
            data-testid="contest-digits"
            className={`rounded border bg-(--bg-elevated) px-1.5 py-0.5 ${urgent ? "" : "border-(--border) text-(--text-primary)"}`}
            style={urgent ? { borderColor: "rgba(255, 69, 58, 0.4)", color: "#ff453a" } : undefined}
          >
            {part}
          </span>
        </span>
      ))}
    </span>
  );
}

function RemainingText({ countdown }: { countdown: Countdown }) {
  return <>{clockParts(useRemaining(countdown, (remaining) => remaining)).join(":")}</>;
}

function EndDialog({ countdown, onClose, onEnd }: { countdown: Countdown; onClose: () => void; onEnd: () => void }) {
  const tabCount = useAppStore((s) => s.tabs.length);
  const focus = useDialogFocus<HTMLDivElement>();
  const titleId = useId();
  return (
    <motion.div
      data-testid="contest-end-dialog"
      className="fixed inset-0 z-[20000] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.18, ease }}
    >
      <motion.div
        {...focus}
        aria-labelledby={titleId}
        className="w-full max-w-[24rem] rounded-2xl border border-(--border) bg-(--bg-surface) p-6 shadow-2xl outline-none"
        initial={{ opacity: 0, scale: 0.95, y: 15 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        exit={{ opacity: 0, scale: 0.95, y: 15 }}
        transition={{ duration: 0.18, ease }}
      >
        <div className="mb-3 flex h-11 w-11 items-center justify-center rounded-xl bg-[#ff453a]/10 text-[#ff453a]">
          <ShieldAlert size={22} />
        </div>
        <h3 id={titleId} className="text-base font-bold">确认结束比赛？</h3>
        <p className="mt-1 text-xs text-(--text-secondary)">提前结束将恢复所有 AI 助手功能。</p>
        <div className="mt-4 space-y-2 rounded-xl border border-(--border) bg-(--bg-elevated) p-3 text-xs">
          <div className="flex justify-between">
            <span className="text-(--text-secondary)">当前倒计时:</span>
            <span data-testid="contest-dialog-remaining" className="font-mono font-bold">
              <RemainingText countdown={countdown} />
            </span>
          </div>
          <div className="flex justify-between">
            <span className="text-(--text-secondary)">代码标签页:</span>
            <span data-testid="contest-dialog-tabs" className="font-bold">
              {tabCount} 个
            </span>
          </div>
        </div>
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            className="rounded-lg border border-(--border) bg-(--bg-elevated) px-4 py-1.5 text-xs font-medium hover:bg-(--bg-overlay)"
            onClick={onClose}
          >
            继续比赛
          </button>
          <button
            type="button"
            className="rounded-lg bg-[#ff453a] px-4 py-1.5 text-xs font-bold text-white hover:opacity-90"
            onClick={onEnd}
          >
            确认交卷退出
          </button>
        </div>
      </motion.div>
    </motion.div>
  );
}

export function ContestBanner() {
  const endTime = useAppStore((s) => s.contestEndTime);
  const setContestEndTime = useAppStore((s) => s.setContestEndTime);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [endContest] = useState(() => () => setContestEndTime(null));
  const countdown = useCountdown(endTime, endContest);
  // Which of its looks the strip shows: it changes twice in a contest, not every second.
  const stage = useRemaining(countdown, (remaining) =>
    endTime === null || remaining === 0 ? "none" : isUrgent(remaining) ? "urgent" : "calm",
  );

  useEffect(() => {
    if (endTime === null) setDialogOpen(false);
  }, [endTime]);

  const running = stage !== "none";
  const urgent = stage === "urgent";

  // The strip goes at once when the contest ends; the dialog still leaves with its own animation.
  return (
    <>
      {running && (
        <motion.div
          data-testid="contest-banner"
          data-urgent={urgent ? "true" : "false"}
          className="overflow-hidden border-b text-xs"
          style={{
            background: urgent ? "rgba(255, 69, 58, 0.12)" : "rgba(255, 159, 10, 0.08)",
            borderColor: urgent ? "rgba(255, 69, 58, 0.35)" : "rgba(255, 159, 10, 0.25)",
          }}
          initial={{ height: 0, opacity: 0 }}
          animate={{ height: "auto", opacity: 1 }}
          transition={{ duration: 0.18, ease }}
        >
          <div className="flex items-center justify-between gap-3 px-4 py-1.5">
            <div className="flex items-center gap-2">
              <span
                data-testid="contest-pill"
                className="flex items-center gap-1 rounded-full px-2 py-0.5 font-bold text-white"
                style={{ background: urgent ? "#ff453a" : "#ff9f0a" }}
              >
                <Trophy size={12} />
                比赛模式进行中
              </span>
              <span className="hidden text-(--text-secondary) md:inline">NOIP / CSP 实战模拟 · AI 助手已禁用</span>
            </div>
            <div className="flex items-center gap-2">
              <Pulse pulsing={urgent} className="flex">
                <Clock data-testid="contest-clock" size={14} style={{ color: urgent ? "#ff453a" : "#ff9f0a" }} />
              </Pulse>
              <span className="text-(--text-secondary)">剩余时间:</span>
              <RemainingDigits countdown={countdown} urgent={urgent} />
            </div>
            <button
              type="button"
              data-testid="contest-quit"
              className="flex items-center gap-1 rounded-md border border-[#ff453a]/30 px-2 py-0.5 text-[#ff453a] hover:bg-[#ff453a]/10"
              onClick={() => setDialogOpen(true)}
            >
              <LogOut size={12} />
              提前交卷 / 退出
            </button>
          </div>
        </motion.div>
      )}
      <AnimatePresence>
        {running && dialogOpen && (
          <EndDialog
            countdown={countdown}
            onClose={() => setDialogOpen(false)}
            onEnd={() => {
              setContestEndTime(null);
              setDialogOpen(false);
            }}
          />
        )}
      </AnimatePresence>
    </>
  );
}
