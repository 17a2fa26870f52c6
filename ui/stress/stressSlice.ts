import type { StateCreator } from "zustand";
import type { AppStore } from "../shell/store";
import type { StressResult } from "../shell/records";
import type { StoreDeps } from "../shell/storeDeps";

export const StressBruteTemplate = [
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
].join("\n");

export const StressGeneratorTemplate = [
  "#include <iostream>",
  "#include <random>",
  "#include <chrono>",
  "",
  "using namespace std;",
  "",
  "// 随机测试数据生成器 (Testcase Generator)",
  "int main() {",
  "    mt19937_64 rng(chrono::steady_clock::now().time_since_epoch().count());",
  "    uniform_int_distribution<long long> dist(1, 1000000000);",
  "    ",
  "    long long a = dist(rng);",
  "    long long b = dist(rng);",
  '    cout << a << " " << b << "\\n";',
  "    return 0;",
  "}",
  "",
].join("\n");

// The page offers no control for it and does not take the active problem's limit.
export const stressTimeLimitMs = 2000;

export interface StressSlice {
  stressSolCode: string;
  stressBruteCode: string;
  stressGenCode: string;
  stressMaxRounds: number;
  stressResult: StressResult | null;
  isStressRunning: boolean;
  setStressSolCode: (code: string) => void;
  setStressBruteCode: (code: string) => void;
  setStressGenCode: (code: string) => void;
  setStressMaxRounds: (rounds: number) => void;
  runStressAction: () => Promise<void>;
  importStressFailToRunner: () => void;
}

export function createStressSlice({ api }: Pick<StoreDeps, "api">): StateCreator<AppStore, [], [], StressSlice> {
  return (set, get) => ({
    stressSolCode: "",
    stressBruteCode: StressBruteTemplate,
    stressGenCode: StressGeneratorTemplate,
    stressMaxRounds: 50,
    stressResult: null,
    isStressRunning: false,

    setStressSolCode: (code) => set({ stressSolCode: code }),
    setStressBruteCode: (code) => set({ stressBruteCode: code }),
    setStressGenCode: (code) => set({ stressGenCode: code }),
    setStressMaxRounds: (rounds) => set({ stressMaxRounds: rounds }),

    async runStressAction() {
      const { stressSolCode, stressBruteCode, stressGenCode, stressMaxRounds, settings } = get();
      set({ isStressRunning: true, stressResult: null });
      try {
        const result = await api.runStressTest(
          stressSolCode,
          stressBruteCode,
          stressGenCode,
          stressMaxRounds,
          stressTimeLimitMs,
          settings.compilerPath,
          settings.compilerFlags,
        );
        set({ stressResult: result, isStressRunning: false });
      } catch (error) {
        set({
          isStressRunning: false,
          stressResult: {
            totalRounds: stressMaxRounds,
            passedRounds: 0,
            success: false,
            isCompilationError: true,
            compilerOutput: String(error),
            failedRound: null,
          },
        });
      }
    },

    importStressFailToRunner() {
      const { stressResult, tabs, activeTabId } = get();
      const failed = stressResult?.failedRound;
      const tab = tabs.find((t) => t.id === activeTabId);
      if (!failed || !tab) return;
      const nextId = tab.testcases.reduce((top, c) => Math.max(top, c.id), 0) + 1;
      const added = { id: nextId, input: failed.input, expectedOutput: failed.bruteOutput };
      set({
        tabs: tabs.map((t) => (t.id === tab.id ? { ...t, testcases: [...t.testcases, added] } : t)),
        activeNav: "editor",
      });
    },
  });
}
