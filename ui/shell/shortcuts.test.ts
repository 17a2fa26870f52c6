import { describe, expect, it, vi } from "vitest";
import { handleShortcut } from "./shortcuts";

function fakeStore(activeNav: "editor" | "problems" | "stress" = "editor") {
  return {
    activeNav,
    activeTabId: "tab-7",
    setActiveNav: vi.fn(),
    runCodeAction: vi.fn(async () => undefined),
    openNewTab: vi.fn(() => "id"),
    saveActiveTab: vi.fn(async () => undefined),
    closeTab: vi.fn(),
  };
}

function press(key: string, mods: Partial<Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "shiftKey" | "altKey">>) {
  return new KeyboardEvent("keydown", { key, cancelable: true, ...mods });
}

describe("shortcuts", () => {
  it.each([
    ["r", { ctrlKey: true }],
    ["R", { ctrlKey: true, shiftKey: true }],
    ["r", { metaKey: true }],
  ])("%s with %o runs the active tab and stops the reload", (key, mods) => {
    const store = fakeStore("stress");
    const event = press(key, mods);
    handleShortcut(event, store);
    expect(store.runCodeAction).toHaveBeenCalledOnce();
    expect(store.setActiveNav).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
  });

  it.each([
    ["editor", "problems"],
    ["problems", "editor"],
    ["stress", "problems"],
  ] as const)("Ctrl+K from %s shows %s", (from, to) => {
    const store = fakeStore(from);
    handleShortcut(press("k", { ctrlKey: true }), store);
    expect(store.setActiveNav).toHaveBeenCalledWith(to);
  });

  it("maps E, N, S and W to their actions", () => {
    const store = fakeStore("problems");
    for (const key of ["e", "n", "s", "W"]) handleShortcut(press(key, { ctrlKey: true }), store);
    expect(store.setActiveNav).toHaveBeenCalledWith("editor");
    expect(store.openNewTab).toHaveBeenCalledWith();
    expect(store.saveActiveTab).toHaveBeenCalledOnce();
    expect(store.closeTab).toHaveBeenCalledWith("tab-7");
  });

  it("leaves the keys typed into the terminal to its shell", () => {
    const store = fakeStore();
    const terminal = document.createElement("div");
    terminal.className = "xterm";
    const input = terminal.appendChild(document.createElement("textarea"));
    document.body.appendChild(terminal);
    const event = new KeyboardEvent("keydown", { key: "w", ctrlKey: true, cancelable: true });
    input.addEventListener("keydown", (e) => handleShortcut(e, store));
    input.dispatchEvent(event);
    terminal.remove();
    expect(store.closeTab).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });

  it("leaves keys without Ctrl or Meta, and other letters, alone", () => {
    const store = fakeStore();
    const plain = press("r", { altKey: true });
    const other = press("q", { ctrlKey: true });
    handleShortcut(plain, store);
    handleShortcut(other, store);
    expect(store.runCodeAction).not.toHaveBeenCalled();
    expect(plain.defaultPrevented).toBe(false);
    expect(other.defaultPrevented).toBe(false);
  });

  it.each(["r", "k", "e", "n", "w"])("Ctrl+%s does nothing behind a modal dialog, and the browser does not act on it", (key) => {
    const store = fakeStore("problems");
    const event = press(key, { ctrlKey: true });
    handleShortcut(event, store, true);
    expect(event.defaultPrevented).toBe(true);
    expect(store.runCodeAction).not.toHaveBeenCalled();
    expect(store.setActiveNav).not.toHaveBeenCalled();
    expect(store.openNewTab).not.toHaveBeenCalled();
    expect(store.closeTab).not.toHaveBeenCalled();
  });

  it("saves behind a modal dialog as before", () => {
    const store = fakeStore("problems");
    const event = press("s", { ctrlKey: true });
    handleShortcut(event, store, true);
    expect(store.saveActiveTab).toHaveBeenCalledOnce();
    expect(event.defaultPrevented).toBe(true);
  });
});
