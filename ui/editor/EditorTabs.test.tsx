import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../shell/useAppStore";
import { EditorTabs, scrollChipIntoView } from "./EditorTabs";
import { mountView } from "./testMount";

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView>;

beforeEach(() => {
  useAppStore.setState(initial, true);
  view = mountView(<EditorTabs />);
});
afterEach(() => view.unmount());

const $ = (selector: string) => view.host.querySelector(selector) as HTMLElement | null;
const fire = (el: Element, event: Event) => view.fire(el, event);
const click = (el: Element) => view.click(el);
const runButton = () => $('[data-testid="run-button"]') as HTMLButtonElement;

function rename(to: string, key: "Enter" | "Escape" | "blur") {
  fire($('[data-testid="editor-tab"]')!, new MouseEvent("dblclick", { bubbles: true }));
  const field = $('[data-testid="tab-rename"]') as HTMLInputElement;
  expect(field.value).toBe("P1001.cpp");
  view.type(field, to);
  if (key === "blur") act(() => field.blur());
  // A browser may report a blur as the field goes away; it must not count as a second end.
  else
    act(() => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      field.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    });
}

describe("editor tabs", () => {
  it.each([
    ["  main.cpp ", "Enter", "main.cpp"],
    ["b.cpp", "blur", "b.cpp"],
    ["   ", "Enter", "P1001.cpp"],
    ["c.cpp", "Escape", "P1001.cpp"],
  ] as const)("renaming to %j with %s leaves the title %j", (to, key, expected) => {
    rename(to, key);
    expect(useAppStore.getState().tabs[0].title).toBe(expected);
    expect($('[data-testid="tab-rename"]')).toBeNull();
  });

  it("marks modified inactive tabs, closes without selecting, and closes all only with two tabs", () => {
    act(() => {
      useAppStore.getState().updateActiveCode("x");
      useAppStore.getState().openNewTab();
    });
    const chips = () => [...view.host.querySelectorAll('[data-testid="editor-tab"]')] as HTMLElement[];
    expect(chips().map((c) => c.textContent)).toStrictEqual(["P1001.cpp", "solution_2.cpp"]);
    expect(chips()[0].querySelector('[data-testid="tab-modified"]')).not.toBeNull();
    expect(chips()[1].querySelector('[data-testid="tab-modified"]')).toBeNull();
    expect($('[title="关闭全部标签页"]')).not.toBeNull();

    const second = useAppStore.getState().activeTabId;
    click(chips()[0].querySelector('[title="关闭标签页 (Ctrl+W)"]')!);
    expect(useAppStore.getState().tabs.map((t) => t.id)).toStrictEqual([second]);
    expect(useAppStore.getState().activeTabId).toBe(second);
    expect($('[title="关闭全部标签页"]')).toBeNull();
  });

  it("with no tab shows the empty text and a disabled Run button", () => {
    act(() => useAppStore.getState().closeAllTabs());
    expect(view.host.textContent).toContain("未打开任何代码文件");
    expect(runButton().disabled).toBe(true);
  });

  it("Run calls the judge, or with the terminal preference raises the terminal signal instead", () => {
    const runCodeAction = vi.fn(async () => undefined);
    act(() => useAppStore.setState({ runCodeAction }));
    expect(runButton().textContent).toBe("运行评测Ctrl+R");
    click(runButton());
    expect(runCodeAction).toHaveBeenCalledTimes(1);

    act(() => useAppStore.setState({ settings: { ...useAppStore.getState().settings, preferTerminalRun: true } }));
    click(runButton());
    expect(runCodeAction).toHaveBeenCalledTimes(1);
    expect(useAppStore.getState().terminalRunSignal).toBe(1);

    act(() => useAppStore.setState({ isRunning: true }));
    expect(runButton().disabled).toBe(true);
    expect(runButton().textContent).toBe("编译运行中...");
  });

  it("switches tabs from the keyboard with Enter or Space on a chip, and not with keys typed in its rename field", () => {
    act(() => void useAppStore.getState().openNewTab());
    const [first, second] = [...view.host.querySelectorAll('[data-testid="editor-tab"]')] as HTMLElement[];
    expect(first.tabIndex).toBe(0);
    expect(second.getAttribute("aria-selected")).toBe("true");
    const key = (el: Element, k: string) => fire(el, new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    key(first, "Enter");
    expect(useAppStore.getState().activeTabId).toBe("tab-1");
    key(second, " ");
    expect(useAppStore.getState().activeTabId).toBe(second.dataset.tabId);

    fire(first, new MouseEvent("dblclick", { bubbles: true }));
    key($('[data-testid="tab-rename"]')!, " ");
    expect(useAppStore.getState().activeTabId).toBe(second.dataset.tabId);
  });

  it.each([
    ["already in view", 100, 300, 0, 400, 0],
    ["cut at the right", 300, 160, 0, 400, 60],
    ["cut at the left", 40, 100, 120, 400, 40],
    ["wider than the row", 500, 500, 0, 400, 500],
  ])("the active chip %s moves the row to scrollLeft %#", (_name, left, width, scrollLeft, rowWidth, expected) => {
    const row = { scrollLeft, clientWidth: rowWidth } as HTMLElement;
    scrollChipIntoView(row, { offsetLeft: left, offsetWidth: width } as HTMLElement);
    expect(row.scrollLeft).toBe(expected);
  });
});
