import type { AppStore } from "./store";

type ShortcutStore = Pick<
  AppStore,
  "activeNav" | "activeTabId" | "setActiveNav" | "runCodeAction" | "openNewTab" | "saveActiveTab" | "closeTab"
>;

// Ctrl or Meta with one letter; other modifiers are not looked at.
export function handleShortcut(event: KeyboardEvent, store: ShortcutStore): void {
  if (!event.ctrlKey && !event.metaKey) return;
  const actions: Record<string, () => void> = {
    r: () => void store.runCodeAction(),
    k: () => store.setActiveNav(store.activeNav === "problems" ? "editor" : "problems"),
    e: () => store.setActiveNav("editor"),
    n: () => void store.openNewTab(),
    s: () => void store.saveActiveTab(),
    w: () => store.closeTab(store.activeTabId),
  };
  const action = actions[event.key.toLowerCase()];
  if (!action) return;
  event.preventDefault();
  action();
}
