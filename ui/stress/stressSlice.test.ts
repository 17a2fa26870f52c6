import { describe, expect, it } from "vitest";
import { createAppStore } from "../shell/store";
import type { BackendApi } from "../shell/backendApi";
import type { StressResult } from "../shell/records";
import { StressBruteTemplate, StressGeneratorTemplate } from "./stressSlice";

function setup(runStressTest: BackendApi["runStressTest"]) {
  const store = createAppStore({
    api: { runStressTest } as unknown as BackendApi,
    page: {
      root: () => document.documentElement,
      storage: () => window.localStorage,
      newId: () => "id",
      now: () => new Date(0),
      logError: () => undefined,
    },
  });
  return store;
}

const failing: StressResult = {
  totalRounds: 50,
  passedRounds: 6,
  success: false,
  isCompilationError: false,
  compilerOutput: "",
  failedRound: { round: 7, passed: false, input: "3 4\n", solOutput: "8\n", bruteOutput: "7\n", errorMsg: "输出不一致" },
};

describe("stress slice", () => {
  it("starts with the two templates, an empty solution and 50 rounds", () => {
    const s = setup(async () => failing).getState();
    expect(s.stressSolCode).toBe("");
    expect(s.stressBruteCode.split("\n")).toStrictEqual([
      "#include <iostream>",
      "using namespace std;",
      "",
      "// 暴力 / 保证正确的基准代码 (Standard / Brute-force)",
      "int main() {",
      "    long long a, b;",
      "    if (cin >> a >> b) {",
      "        cout << a + b << endl;",
      "    }",
      "    return 0;",
      "}",
      "",
    ]);
    expect(StressGeneratorTemplate.split("\n")[13]).toBe('    cout << a << " " << b << "\\n";');
    expect(StressGeneratorTemplate.split("\n")[10]).toBe("    ");
    expect(StressGeneratorTemplate.endsWith("}\n")).toBe(true);
    expect(StressGeneratorTemplate.split("\n")).toHaveLength(17);
    expect(s.stressBruteCode).toBe(StressBruteTemplate);
    expect(s.stressMaxRounds).toBe(50);
    expect(s.stressResult).toBeNull();
    expect(s.isStressRunning).toBe(false);
  });

  it("sends the texts, the chosen rounds, 2000 ms and the compiler settings, running meanwhile", async () => {
    const calls: unknown[][] = [];
    let answer!: (r: StressResult) => void;
    const store = setup((...args: unknown[]) => {
      calls.push(args);
      return new Promise<StressResult>((resolve) => (answer = resolve));
    });
    store.setState({ stressResult: failing });
    store.getState().setStressSolCode("sol");
    store.getState().setStressMaxRounds(500);
    const run = store.getState().runStressAction();
    expect(store.getState().isStressRunning).toBe(true);
    expect(store.getState().stressResult).toBeNull();
    const { settings } = store.getState();
    expect(calls).toStrictEqual([
      ["sol", StressBruteTemplate, StressGeneratorTemplate, 500, 2000, settings.compilerPath, settings.compilerFlags],
    ]);
    answer(failing);
    await run;
    expect(store.getState().isStressRunning).toBe(false);
    expect(store.getState().stressResult).toStrictEqual(failing);
  });

  it("turns a rejection into a compile error holding its text and the asked rounds", async () => {
    const store = setup(async () => {
      throw "Failed to create work folder: denied";
    });
    store.getState().setStressMaxRounds(30);
    await store.getState().runStressAction();
    expect(store.getState().stressResult).toStrictEqual({
      totalRounds: 30,
      passedRounds: 0,
      success: false,
      isCompilationError: true,
      compilerOutput: "Failed to create work folder: denied",
      failedRound: null,
    });
    expect(store.getState().isStressRunning).toBe(false);
  });

  describe("importing the failed round", () => {
    const tab = (id: string, caseIds: number[]) => ({
      id,
      title: `${id}.cpp`,
      code: "",
      isModified: false,
      testcases: caseIds.map((n) => ({ id: n, input: `in${n}`, expectedOutput: `out${n}` })),
      runResult: null,
    });

    const cases = [
      { name: "after ids 1 and 3 the new case is 4", ids: [1, 3], next: 4 },
      { name: "into a tab without cases the new case is 1", ids: [], next: 1 },
    ];
    for (const c of cases) {
      it(c.name, () => {
        const store = setup(async () => failing);
        const other = tab("t0", [1]);
        store.setState({ tabs: [other, tab("t1", c.ids)], activeTabId: "t1", stressResult: failing, activeNav: "stress" });
        store.getState().importStressFailToRunner();
        const s = store.getState();
        expect(s.tabs[1].testcases.at(-1)).toStrictEqual({ id: c.next, input: "3 4\n", expectedOutput: "7\n" });
        expect(s.tabs[1].testcases).toHaveLength(c.ids.length + 1);
        expect(s.tabs[0]).toStrictEqual(other);
        expect(s.activeNav).toBe("editor");
        expect(s.stressResult).toStrictEqual(failing);
      });
    }

    it("does nothing without a failed round or without an active tab", () => {
      const store = setup(async () => failing);
      store.setState({ tabs: [tab("t1", [1])], activeTabId: "t1", activeNav: "stress", stressResult: { ...failing, failedRound: null } });
      store.getState().importStressFailToRunner();
      expect(store.getState().tabs[0].testcases).toHaveLength(1);
      store.setState({ stressResult: failing, activeTabId: "gone" });
      store.getState().importStressFailToRunner();
      expect(store.getState().tabs[0].testcases).toHaveLength(1);
      expect(store.getState().activeNav).toBe("stress");
    });
  });
});
