import type { StateCreator } from "zustand";
import type { AppStore } from "../shell/store";
import type { StressResult } from "../shell/records";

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

export interface StressSlice {
  stressSolCode: string;
  stressBruteCode: string;
  stressGenCode: string;
  stressMaxRounds: number;
  stressResult: StressResult | null;
  isStressRunning: boolean;
}

export function createStressSlice(): StateCreator<AppStore, [], [], StressSlice> {
  return () => ({
    stressSolCode: "",
    stressBruteCode: StressBruteTemplate,
    stressGenCode: StressGeneratorTemplate,
    stressMaxRounds: 50,
    stressResult: null,
    isStressRunning: false,
  });
}
