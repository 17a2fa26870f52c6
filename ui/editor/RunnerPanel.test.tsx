import { act, Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../shell/useAppStore";
import type { RunResult, TestCaseResult } from "../shell/records";
import { RunnerPanel } from "./RunnerPanel";
import { mountView } from "./testMount";

// The terminal widget needs a real layout engine; the browser tests cover it.
vi.mock("./TerminalPanel", () => ({ TerminalPanel: () => <div data-testid="terminal-stub" /> }));

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView> | null = null;

beforeEach(() => useAppStore.setState(initial, true));
afterEach(() => view?.unmount());

const $ = (id: string) => view!.one(id);
const $$ = (id: string) => view!.all(id);
const click = (el: Element) => view!.click(el);

function caseResult(id: number, fields: Partial<TestCaseResult>): TestCaseResult {
  return { id, input: "", expectedOutput: "", actualOutput: "", verdict: "AC", timeMs: 3, memoryKb: 100, errorMessage: null, ...fields };
}

function result(fields: Partial<RunResult>): RunResult {
  return {
    success: true,
    isCompilationError: false,
    compilerOutput: "",
    testcases: [],
    overallVerdict: "AC",
    totalTimeMs: 0,
    maxMemoryKb: 0,
    ...fields,
  };
}

function withTab(testcases: { id: number; input: string; expectedOutput: string }[], runResult: RunResult | null) {
  const tab = { ...initial.tabs[0], testcases, runResult };
  useAppStore.setState({ tabs: [tab], activeTabId: tab.id });
}

function render() {
  view = mountView(<RunnerPanel />);
}

describe("runner panel", () => {
  it("shows a rejected run as a compile error with its text, and no case badges", () => {
    withTab([{ id: 1, input: "1", expectedOutput: "2" }], result({
      success: false,
      isCompilationError: true,
      compilerOutput: "Failed to write source code: Permission denied (os error 13)",
      overallVerdict: "CE",
    }));
    render();
    expect($("result-summary")!.textContent).toBe("Compilation Error");
    expect($("compile-error-dot")).not.toBeNull();
    expect($$("verdict-badge")).toHaveLength(0);
    click($("runner-tab-output")!);
    expect($("compiler-output")!.textContent).toBe("Failed to write source code: Permission denied (os error 13)");
    expect(view!.host.textContent).toContain("编译器控制台日志 (g++ -O2 -std=c++17)");
  });

  it("without a result the compiler view shows its hint and the header no summary", () => {
    withTab([{ id: 1, input: "", expectedOutput: "" }], null);
    render();
    expect($("result-summary")).toBeNull();
    click($("runner-tab-output")!);
    expect($("compiler-output")!.textContent).toBe("暂无编译日志。点击上方「运行」开始编译。");
  });

  it("numbers rows by position, matches results by id and shows the verdict summary", () => {
    withTab(
      [
        { id: 4, input: "1 2", expectedOutput: "3" },
        { id: 1, input: "2 2", expectedOutput: "4" },
        { id: 9, input: "", expectedOutput: "" },
      ],
      result({
        overallVerdict: "WA",
        totalTimeMs: 15,
        maxMemoryKb: 3400,
        testcases: [caseResult(1, { verdict: "WA" }), caseResult(4, { verdict: "AC" })],
      }),
    );
    render();
    expect($("runner-tab-cases")!.textContent).toBe("测试用例 (3)");
    const rows = $$("case-row");
    expect(rows.map((r) => r.textContent)).toStrictEqual(["#1AC", "#2WA", "#3"]);
    expect($("result-summary")!.textContent).toBe("WA15 ms / 3400 KB");
    expect($$("case-remove")).toHaveLength(3);
  });

  const limit = "Output Limit Exceeded (more than 64 MiB)";
  it.each([
    ["AC", "3", "3", null, "100% 匹配一致", "3", null],
    ["WA", "3 \n\n", "3", null, "末尾空格/换行差异", "3 \n\n", null],
    ["WA", "4", "3", null, "内容不符 (Diff)", "4", null],
    ["TLE", "", "", "Time Limit Exceeded", "末尾空格/换行差异", "[Error]: Time Limit Exceeded", null],
    ["RE", "", "5", null, "内容不符 (Diff)", "(空输出)", null],
    ["RE", "6", "5", "boom", "内容不符 (Diff)", "6", null],
    ["RE", "", "5", limit, "内容不符 (Diff)", `[Error]: ${limit}`, null],
    ["RE", "yyy", "5", limit, "内容不符 (Diff)", "yyy", `[Error]: ${limit}; the output shown is its start`],
  ])("a %s case with output %j against %j", (verdict, actual, expected, errorMessage, note, shown, reason) => {
    withTab([{ id: 1, input: "x", expectedOutput: expected }], result({
      overallVerdict: verdict,
      testcases: [caseResult(1, { verdict, actualOutput: actual, errorMessage, timeMs: 21 })],
    }));
    render();
    expect($("output-note")!.textContent).toBe(note);
    expect($("actual-output-text")!.textContent).toBe(shown);
    expect($("actual-output")!.textContent).toContain("21ms");
    // The output bound's reason shows beside the output it kept; any other error only when there is no output.
    expect($("output-stop-reason")?.textContent ?? null).toBe(reason);
  });

  it("edits the selected case and leaves cases alone when none is selected", () => {
    withTab([{ id: 1, input: "a", expectedOutput: "b" }, { id: 2, input: "c", expectedOutput: "d" }], null);
    render();
    const input = $("case-input") as HTMLTextAreaElement;
    expect(input.value).toBe("a");
    view!.type(input, "a2");
    expect(useAppStore.getState().tabs[0].testcases[0]).toStrictEqual({ id: 1, input: "a2", expectedOutput: "b" });
    expect(view!.host.textContent).toContain("1 字符");

    click($$("case-remove")[0]);
    expect(useAppStore.getState().tabs[0].testcases.map((c) => c.id)).toStrictEqual([2]);
    expect(($("case-input") as HTMLTextAreaElement).value).toBe("");
    expect($$("case-remove")).toHaveLength(0);
    click($$("case-row")[0]);
    expect(($("case-input") as HTMLTextAreaElement).value).toBe("c");
  });

  it("puts a paste that makes a case's text large into the case whole, past the text area; a small one is the text area's", () => {
    withTab([{ id: 1, input: "ab", expectedOutput: "" }], null);
    render();
    const paste = (field: HTMLTextAreaElement, text: string) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: { getData: (type: string) => (type === "text/plain" ? text : "") } });
      view!.fire(field, event);
      return event.defaultPrevented;
    };
    const input = $("case-input") as HTMLTextAreaElement;
    input.setSelectionRange(1, 1);
    expect(paste(input, "12")).toBe(false);
    expect(useAppStore.getState().tabs[0].testcases[0].input).toBe("ab");

    const big = "7 8\r\n".repeat(5000);
    expect(paste(input, big)).toBe(true);
    expect(useAppStore.getState().tabs[0].testcases[0].input).toBe(`a${"7 8\n".repeat(5000)}b`);
    expect($("case-input")!.dataset.large).toBe("true");
  });

  it("is not drawn again for a key typed in the code editor, only for a change of its own", () => {
    withTab([{ id: 1, input: "a", expectedOutput: "b" }], null);
    let draws = 0;
    view = mountView(
      <Profiler id="runner" onRender={() => void draws++}>
        <RunnerPanel />
      </Profiler>,
    );
    const before = draws;
    act(() => useAppStore.getState().updateActiveCode("int main() {}"));
    expect(draws).toBe(before);
    act(() => useAppStore.getState().updateTestcase(1, "a2", "b"));
    expect(draws).toBeGreaterThan(before);
  });

  it("turns to the terminal when a run is asked for there, and hides the summary", async () => {
    withTab([{ id: 1, input: "", expectedOutput: "" }], result({ overallVerdict: "AC" }));
    render();
    expect($("runner-tab-cases")!.dataset.selected).toBe("true");
    expect($("terminal-layer")!.className).toContain("opacity-0");
    expect($("terminal-layer")!.hasAttribute("inert")).toBe(true);
    // The terminal comes in its own chunk, after the page is on screen.
    await view!.until(() => $("terminal-stub") !== null);
    act(() => useAppStore.getState().triggerTerminalRun());
    expect($("runner-tab-terminal")!.dataset.selected).toBe("true");
    expect($("terminal-layer")!.className).toContain("opacity-100");
    expect($("terminal-layer")!.hasAttribute("inert")).toBe(false);
    expect($("result-summary")).toBeNull();
  });

  it("selects a case row with Enter or Space, but not with a key pressed on its trash button", () => {
    withTab([{ id: 1, input: "a", expectedOutput: "" }, { id: 2, input: "b", expectedOutput: "" }], null);
    render();
    const key = (el: Element, k: string) => view!.fire(el, new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    const rows = () => $$("case-row");
    expect(rows().map((r) => r.tabIndex)).toStrictEqual([0, 0]);
    key(rows()[1], "Enter");
    expect(($("case-input") as HTMLTextAreaElement).value).toBe("b");
    expect(rows()[1].getAttribute("aria-pressed")).toBe("true");
    key(rows()[0].querySelector('[data-testid="case-remove"]')!, " ");
    expect(($("case-input") as HTMLTextAreaElement).value).toBe("b");
    key(rows()[0], " ");
    expect(($("case-input") as HTMLTextAreaElement).value).toBe("a");
  });
});
