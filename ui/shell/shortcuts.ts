import type { AppStore } from "./store";

type ShortcutStore = Pick<
  AppStore,
  "activeNav" | "activeTabId" | "setActiveNav" | "runCodeAction" | "openNewTab" | "saveActiveTab" | "closeTab"
>;

// Keys that run, close a tab or leave the page; they would act behind a modal dialog.
const behindDialog = new Set(["r", "k", "e", "n", "w"]);

// Ctrl or Meta with one letter; other modifiers are not looked at. Keys typed
// into the terminal are its shell's (Ctrl+W, Ctrl+R mean something there).
// While a modal dialog is open, the keys that change the page behind it still
// lose their browser meaning (Ctrl+R reloads nothing) but do nothing.
export function handleShortcut(event: KeyboardEvent, store: ShortcutStore, dialogOpen = false): void {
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
  const key = event.key.toLowerCase();
  const action = actions[key];
  if (!action) return;
  event.preventDefault();
  if (dialogOpen && behindDialog.has(key)) return;
  action();
}
