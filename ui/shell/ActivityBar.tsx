import { motion } from "framer-motion";
import { Bot, BookOpen, Code, Moon, Settings, Sun, Swords, type LucideIcon } from "lucide-react";
import { useAppStore } from "./useAppStore";
import type { NavId } from "./shellSlice";
import { otherTheme } from "./theme";

const pages: { id: NavId; label: string; icon: LucideIcon }[] = [
  { id: "editor", label: "代码编辑器 (Ctrl+E)", icon: Code },
  { id: "stress", label: "对拍器 (Stress Tester)", icon: Swords },
  { id: "problems", label: "最近做题 (Ctrl+K)", icon: BookOpen },
  { id: "ai", label: "AI 竞赛教练", icon: Bot },
];

const itemClass = "relative flex items-center justify-center rounded-xl p-2.5";
const inactiveClass = "text-(--text-secondary) hover:bg-(--bg-elevated) hover:text-(--text-primary)";

export function ActivityBar() {
  const activeNav = useAppStore((s) => s.activeNav);
  const theme = useAppStore((s) => s.settings.theme);
  const contestEndTime = useAppStore((s) => s.contestEndTime);
  const setActiveNav = useAppStore((s) => s.setActiveNav);
  const updateSettings = useAppStore((s) => s.updateSettings);
  const contestRunning = contestEndTime !== null && Date.now() < contestEndTime;

  return (
    <nav className="flex w-12 shrink-0 flex-col items-center justify-between border-r border-(--border) bg-(--bg-surface) py-2">
      <div className="flex flex-col items-center gap-1">
        {pages.map(({ id, label, icon: Icon }) =>
          id === "ai" && contestRunning ? (
            <div
              key={id}
              title="比赛期间已禁用 AI 教练"
              className={`${itemClass} cursor-not-allowed text-(--text-tertiary) opacity-30`}
            >
              <Icon size={20} />
            </div>
          ) : (
            <button
              key={id}
              type="button"
              title={label}
              data-nav={id}
              aria-pressed={activeNav === id}
              className={`${itemClass} transition-colors ${activeNav === id ? "text-white" : inactiveClass}`}
              onClick={() => setActiveNav(id)}
            >
              {activeNav === id && (
                <motion.div
                  layoutId="activityBarPill"
                  className="absolute inset-0 rounded-xl bg-(--accent)"
                  transition={{ type: "spring", stiffness: 450, damping: 35 }}
                />
              )}
              <Icon size={20} className="relative" />
            </button>
          ),
        )}
      </div>
      <div className="flex flex-col items-center gap-1">
        <motion.button
          type="button"
          title="切换主题配色"
          className={`${itemClass} ${inactiveClass}`}
          whileHover={{ scale: 1.05 }}
          whileTap={{ scale: 0.95 }}
          onClick={() => void updateSettings({ theme: otherTheme(theme) }).catch(() => undefined)}
        >
          {theme === "GitHubLight" ? <Moon size={16} color="#7aa2f7" /> : <Sun size={16} color="#e5a43b" />}
        </motion.button>
        <button
          type="button"
          title="偏好设置"
          className={`${itemClass} transition-colors ${
            activeNav === "settings" ? "bg-(--accent-subtle) text-(--accent)" : inactiveClass
          }`}
          onClick={() => setActiveNav("settings")}
        >
          <Settings size={16} />
        </button>
      </div>
    </nav>
  );
}
