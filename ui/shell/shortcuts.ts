import type { AppStore } from "./store";

type ShortcutStore = Pick<
  AppStore,
  "activeNav" | "activeTabId" | "setActiveNav" | "runCodeAction" | "openNewTab" | "saveActiveTab" | "closeTab"
>;

// Ctrl or Meta with one letter; other modifiers are not looked at. Keys typed
// into the terminal are its shell's (Ctrl+W, Ctrl+R mean something there).
export function handleShortcut(event: KeyboardEvent, store: ShortcutStore): void {
  if (!event.ctrlKey && !event.metaKey) return;
  if (event.target instanceof Element && event.target.closest(".xterm")) return;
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
