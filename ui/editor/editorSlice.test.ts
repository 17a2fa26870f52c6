import { describe, expect, it } from "vitest";
import { createAppStore } from "../shell/store";
import type { BackendApi } from "../shell/backendApi";
import type { Problem, RunResult, SolveRecord } from "../shell/records";

const acResult: RunResult = {
  success: true,
  isCompilationError: false,
  compilerOutput: "",
  testcases: [],
  overallVerdict: "AC",
  totalTimeMs: 12,
  maxMemoryKb: 3400,
};

function setup(api: Partial<BackendApi> = {}) {
  let n = 0;
  const runs: unknown[][] = [];
  const recorded: SolveRecord[] = [];
  const store = createAppStore({
    api: {
      runCode: async (...args: unknown[]) => {
        runs.push(args);
        return acResult;
      },
      recordSolveEntry: async (solve: SolveRecord) => {
        recorded.push(solve);
        return [solve];
      },
      ...api,
    } as unknown as BackendApi,
    page: {
      root: () => document.documentElement,
      storage: () => window.localStorage,
      newId: () => `uuid-${++n}`,
      now: () => new Date("2026-03-04T05:06:07.089Z"),
      logError: () => undefined,
    },
  });
  return { store, runs, recorded };
}

describe("tabs", () => {
  it("numbers new tabs after the tab count and makes them active on the editor page", () => {
    const { store } = setup();
    store.getState().setActiveNav("problems");
    const id = store.getState().openNewTab();
    store.getState().openNewTab();
    const s = store.getState();
    expect(s.tabs.map((t) => t.title)).toStrictEqual(["P1001.cpp", "solution_2.cpp", "solution_3.cpp"]);
    expect(id).toBe("tab-uuid-1");
    expect(s.activeTabId).toBe("tab-uuid-2");
    expect(s.activeNav).toBe("editor");
    expect(s.tabs[1].testcases).toStrictEqual([{ id: 1, input: "", expectedOutput: "" }]);
  });

  it("takes the template only when it is on and not empty", () => {
    const { store } = setup();
    store.setState({ settings: { ...store.getState().settings, enableCodeTemplate: true, codeTemplate: "T" } });
    store.getState().openNewTab();
    store.getState().openNewTab("a.cpp", "");
    store.setState({ settings: { ...store.getState().settings, codeTemplate: "" } });
    store.getState().openNewTab();
    expect(store.getState().tabs.slice(1).map((t) => t.code)).toStrictEqual(["T", "", ""]);
  });

  it.each([
    ["the active third tab", 2, 2, "t1"],
    ["the active first tab", 0, 0, "t1"],
    ["an inactive tab", 1, 2, "t2"],
  ])("closing %s picks the next active tab", (_name, closeAt, activeAt, expected) => {
    const { store } = setup();
    const tabs = ["t0", "t1", "t2"].map((id) => ({ ...store.getState().tabs[0], id }));
    store.setState({ tabs, activeTabId: tabs[activeAt].id });
    store.getState().closeTab(tabs[closeAt].id);
    expect(store.getState().tabs.map((t) => t.id)).not.toContain(tabs[closeAt].id);
    expect(store.getState().activeTabId).toBe(expected);
  });

  it("closing the only tab leaves no active tab", () => {
    const { store } = setup();
    store.getState().closeTab("tab-1");
    expect(store.getState().tabs).toStrictEqual([]);
    expect(store.getState().activeTabId).toBe("");
  });

  it("saving clears the modified mark of the active tab only", async () => {
    const { store } = setup();
    store.getState().updateActiveCode("x");
    expect(store.getState().tabs[0]).toMatchObject({ code: "x", isModified: true });
    await store.getState().saveActiveTab();
    expect(store.getState().tabs[0].isModified).toBe(false);
  });

  it("adds the case after the largest id", () => {
    const { store } = setup();
    const tab = store.getState().tabs[0];
    store.setState({
      tabs: [{ ...tab, testcases: [1, 2, 5].map((id) => ({ id, input: "", expectedOutput: "" })) }],
    });
    store.getState().addTestcase();
    expect(store.getState().tabs[0].testcases.map((c) => c.id)).toStrictEqual([1, 2, 5, 6]);
  });
});

describe("runCodeAction", () => {
  const active: Problem = {
    id: "P9",
    title: "Nine",
    oj: "luogu",
    difficulty: "入门",
    tags: [],
    timeLimitMs: 3000,
    memoryLimitKb: 1024,
    descriptionMd: "",
    inputFormat: "",
    outputFormat: "",
    samples: [],
    hint: "",
    sourceUrl: "",
    isFavorite: false,
    lastPracticed: null,
  };

  it("runs with the settings and the active problem's limit, then records an accepted solve", async () => {
    const { store, runs, recorded } = setup();
    store.setState({ activeProblem: active });
    await store.getState().runCodeAction();
    expect(runs[0]).toStrictEqual(["", [{ id: 1, input: "20 30", expectedOutput: "50" }], "g++", ["-O2", "-std=c++17", "-Wall", "-Wextra"], 3000]);
    expect(store.getState().tabs[0].runResult).toStrictEqual(acResult);
    expect(store.getState().isRunning).toBe(false);
    expect(recorded).toStrictEqual([
      {
        id: "uuid-1",
        problemId: "P9",
        oj: "luogu",
        title: "Nine",
        difficulty: "入门",
        solvedAt: "2026-03-04T05:06:07.089Z",
        timeMs: 12,
        memoryKb: 3400,
        verdict: "AC",
      },
    ]);
    expect(store.getState().solves).toHaveLength(1);
  });

  it("uses 1000 ms and records nothing without an active problem", async () => {
    const { store, runs, recorded } = setup();
    await store.getState().runCodeAction();
    expect(runs[0][4]).toBe(1000);
    expect(recorded).toStrictEqual([]);
  });

  it("turns a rejection into a compile-error result", async () => {
    const { store } = setup({
      runCode: async () => {
        throw "cannot start compiler";
      },
    });
    await store.getState().runCodeAction();
    expect(store.getState().tabs[0].runResult).toStrictEqual({
      success: false,
      isCompilationError: true,
      compilerOutput: "cannot start compiler",
      testcases: [],
      overallVerdict: "CE",
      totalTimeMs: 0,
      maxMemoryKb: 0,
    });
    expect(store.getState().isRunning).toBe(false);
  });

  it("keeps edits made during the run", async () => {
    let finish: (r: RunResult) => void = () => undefined;
    const { store } = setup({ runCode: () => new Promise<RunResult>((resolve) => (finish = resolve)) });
    const run = store.getState().runCodeAction();
    expect(store.getState().isRunning).toBe(true);
    store.getState().updateActiveCode("edited");
    finish({ ...acResult, overallVerdict: "WA" });
    await run;
    expect(store.getState().tabs[0]).toMatchObject({ code: "edited", runResult: { overallVerdict: "WA" } });
  });

  it("a rejected recording replaces the accepted result by the store's error", async () => {
    const { store } = setup({
      recordSolveEntry: async () => {
        throw "Failed to write solves.json: Permission denied (os error 13)";
      },
    });
    store.setState({ activeProblem: active });
    await store.getState().runCodeAction();
    expect(store.getState().tabs[0].runResult).toMatchObject({
      isCompilationError: true,
      overallVerdict: "CE",
      compilerOutput: "Failed to write solves.json: Permission denied (os error 13)",
    });
    expect(store.getState().solves).toStrictEqual([]);
  });

  it("records the problem active at the start, whichever tab ran, and drops the result of a closed tab", async () => {
    let finish: (r: RunResult) => void = () => undefined;
    const { store, recorded } = setup({ runCode: () => new Promise<RunResult>((resolve) => (finish = resolve)) });
    store.setState({ activeProblem: active });
    const other = store.getState().openNewTab("other.cpp", "int main(){}", "P42");
    const run = store.getState().runCodeAction();
    store.setState({ activeProblem: null });
    store.getState().closeTab(other);
    finish(acResult);
    await run;
    expect(store.getState().tabs.map((t) => t.runResult)).toStrictEqual([null]);
    expect(store.getState().isRunning).toBe(false);
    expect(recorded.map((r) => r.problemId)).toStrictEqual(["P9"]);
  });
});
