import { forwardRef, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { AnimatePresence, motion, useIsPresent } from "framer-motion";
import { FileCode, Layers, Play, Plus, X } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { activateProps } from "../shell/activate";
import type { EditorTab } from "./editorSlice";
import { Pulse, Spinner } from "../shell/steppedMotion";

function RenameField({ title, onDone }: { title: string; onDone: (title: string | null) => void }) {
  const [text, setText] = useState(title);
  // The field loses focus as it goes away, so a blur can follow Enter or Escape; only the first end counts.
  const ended = useRef(false);
  const end = (value: string | null) => {
    if (ended.current) return;
    ended.current = true;
    onDone(value);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") end(text);
    else if (event.key === "Escape") end(null);
  };
  return (
    <input
      autoFocus
      data-testid="tab-rename"
      className="w-24 rounded border border-(--accent) bg-(--bg-base) px-1 text-xs text-(--text-primary) outline-none"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => end(text)}
      onClick={(e) => e.stopPropagation()}
    />
  );
}

// The ref is the strip's, which measures a chip as it leaves.
const TabChip = forwardRef<HTMLDivElement, { tab: EditorTab; active: boolean }>(function TabChip({ tab, active }, ref) {
  const setActiveTabId = useAppStore((s) => s.setActiveTabId);
  const closeTab = useAppStore((s) => s.closeTab);
  const updateTabTitle = useAppStore((s) => s.updateTabTitle);
  const [renaming, setRenaming] = useState(false);
  // A chip fading out is no tab any more: not to a screen reader, not to a
  // test looking for the active one.
  const present = useIsPresent();
  const asTab = present
    ? { "data-testid": "editor-tab", "data-tab-id": tab.id, "data-active": active ? "true" : "false", role: "tab", "aria-selected": active }
    : {};

  const finishRename = (title: string | null) => {
    setRenaming(false);
    if (title === null) return;
    const trimmed = title.trim();
    if (trimmed !== "") updateTabTitle(tab.id, trimmed);
  };

  return (
    <motion.div
      ref={ref}
      initial={{ opacity: 0, scale: 0.96 }}
      animate={{ opacity: 1, scale: 1 }}
      exit={{ opacity: 0, scale: 0.92 }}
      transition={{ duration: 0.14 }}
      {...asTab}
      {...activateProps(() => setActiveTabId(tab.id))}
      className={`group flex h-7 min-w-[4.5rem] shrink cursor-pointer items-center gap-1.5 whitespace-nowrap rounded-md border px-2 font-mono text-xs ${
        active
          ? "border-(--border) bg-(--bg-base) font-medium text-(--text-primary) shadow-sm"
          : "border-transparent bg-transparent text-(--text-tertiary) hover:bg-(--bg-elevated) hover:text-(--text-primary)"
      }`}
      onDoubleClick={() => setRenaming(true)}
    >
      <FileCode size={13} className="shrink-0 text-(--accent)" />
      {renaming ? (
        <RenameField title={tab.title} onDone={finishRename} />
      ) : (
        <span className="min-w-0 max-w-[120px] truncate">{tab.title}</span>
      )}
      {tab.isModified && !active && (
        <Pulse data-testid="tab-modified" className="h-1.5 w-1.5 shrink-0 rounded-full bg-(--accent)" />
      )}
      <button
        type="button"
        title="关闭标签页 (Ctrl+W)"
        className="flex h-4 w-4 shrink-0 items-center justify-center rounded opacity-0 hover:bg-(--bg-overlay) focus:opacity-100 group-hover:opacity-100"
        onClick={(e) => {
          e.stopPropagation();
          closeTab(tab.id);
        }}
      >
        <X size={11} />
      </button>
    </motion.div>
  );
});

// Brings the chip wholly into the row's view, moving the row only as far as needed.
export function scrollChipIntoView(row: HTMLElement, chip: HTMLElement) {
  const left = chip.offsetLeft;
  const right = left + chip.offsetWidth;
  if (left < row.scrollLeft) row.scrollLeft = left;
  // A chip wider than the row shows its start.
  else if (right > row.scrollLeft + row.clientWidth) row.scrollLeft = Math.min(left, right - row.clientWidth);
}

function ChipRow({ tabs, activeTabId }: { tabs: EditorTab[]; activeTabId: string }) {
  const row = useRef<HTMLDivElement>(null);

  // On a switch, a new tab, and whenever the row gets narrower (the viewer opened, the window shrank).
  useEffect(() => {
    const element = row.current;
    if (!element) return;
    const reveal = () => {
      const chip = [...element.querySelectorAll<HTMLElement>('[role="tab"]')].find((c) => c.dataset.tabId === activeTabId);
      if (chip) scrollChipIntoView(element, chip);
    };
    reveal();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(reveal);
    observer.observe(element);
    return () => observer.disconnect();
  }, [activeTabId, tabs.length]);

  return (
    <div ref={row} data-testid="tab-row" role="tablist" className="relative flex min-w-0 items-center gap-1 overflow-x-auto">
      {tabs.length === 0 && (
        <span className="px-2 font-mono text-[11px] text-(--text-tertiary)">未打开任何代码文件</span>
      )}
      {/* A leaving chip is taken out of the row at once, so the others take their places without a jump. */}
      <AnimatePresence initial={false} mode="popLayout">
        {tabs.map((tab) => (
          <TabChip key={tab.id} tab={tab} active={tab.id === activeTabId} />
        ))}
      </AnimatePresence>
    </div>
  );
}

export function EditorTabs() {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const isRunning = useAppStore((s) => s.isRunning);
  const preferTerminalRun = useAppStore((s) => s.settings.preferTerminalRun);
  const openNewTab = useAppStore((s) => s.openNewTab);
  const closeAllTabs = useAppStore((s) => s.closeAllTabs);
  const runCodeAction = useAppStore((s) => s.runCodeAction);
  const triggerTerminalRun = useAppStore((s) => s.triggerTerminalRun);

  const run = () => {
    if (preferTerminalRun) triggerTerminalRun();
    else void runCodeAction();
  };

  return (
    <div className="flex h-10 select-none items-center justify-between border-b border-(--border) bg-(--bg-surface) px-2">
      <div className="flex min-w-0 max-w-[calc(100%-190px)] items-center gap-1">
        <ChipRow tabs={tabs} activeTabId={activeTabId} />
        {/* Outside the scrolling row, so they stay in sight however many tabs are open. */}
        <button
          type="button"
          title="新建代码文件 (Ctrl+N)"
          className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-(--text-secondary) hover:bg-(--bg-elevated) hover:text-(--text-primary)"
          onClick={() => openNewTab()}
        >
          <Plus size={14} />
        </button>
        {tabs.length > 1 && (
          <button
            type="button"
            title="关闭全部标签页"
            className="flex h-7 shrink-0 items-center gap-1 rounded-md px-2 text-[11px] whitespace-nowrap text-(--text-secondary) hover:bg-(--bg-elevated) hover:text-(--text-primary)"
            onClick={closeAllTabs}
          >
            <Layers size={12} />
            全部关闭
          </button>
        )}
      </div>
      <button
        type="button"
        data-testid="run-button"
        disabled={isRunning || tabs.length === 0}
        className="flex h-7 shrink-0 items-center gap-1.5 rounded-md bg-(--accent) px-3 text-xs font-semibold text-white hover:bg-(--accent-hover) disabled:opacity-50 disabled:hover:bg-(--accent)"
        onClick={run}
      >
        {isRunning ? (
          <>
            <Spinner size={13} />
            编译运行中...
          </>
        ) : (
          <>
            <Play size={13} />
            运行评测
            <span className="rounded bg-white/20 px-1 font-mono text-[10px]">Ctrl+R</span>
          </>
        )}
      </button>
    </div>
  );
}
