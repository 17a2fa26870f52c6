import type { TestCaseResult } from "../shell/records";

export type RunnerTab = "cases" | "output" | "terminal";

// Verdict colours stay the same in both themes.
export const verdictColours: Record<string, string> = {
  AC: "#34c759",
  WA: "#ff453a",
  TLE: "#ff9f0a",
  RE: "#c45c4a",
};

export const compileErrorColour = "#c49a3c";

export interface OutputNote {
  text: string;
  colour: string;
}

export function outputNoteOf(result: Pick<TestCaseResult, "verdict" | "actualOutput">, expectedOutput: string): OutputNote {
  if (result.verdict === "AC") return { text: "100% 匹配一致", colour: "#34c759" };
  if (result.actualOutput.trim() === expectedOutput.trim()) return { text: "末尾空格/换行差异", colour: "#ff9f0a" };
  return { text: "内容不符 (Diff)", colour: "#ff453a" };
}

export function shownOutputOf(result: Pick<TestCaseResult, "actualOutput" | "errorMessage">): string {
  if (result.actualOutput !== "") return result.actualOutput;
  if (result.errorMessage != null) return `[Error]: ${result.errorMessage}`;
  return "(空输出)";
}

// The back end's own bound on a program's output ends it with this reason
// and keeps the start of what it wrote: both are shown, the reason first, so
// that it is seen without scrolling through the output.
const outputBoundReason = "Output Limit Exceeded";

export function stopReasonOf(result: Pick<TestCaseResult, "actualOutput" | "errorMessage">): string | null {
  if (result.actualOutput === "" || !result.errorMessage?.startsWith(outputBoundReason)) return null;
  return `[Error]: ${result.errorMessage}; the output shown is its start`;
}

export function compilerLogTitleOf(compilerPath: string): string {
  return `编译器控制台日志 (${compilerPath || "g++"} -O2 -std=c++17)`;
}

export const emptyCompilerLog = "暂无编译日志。点击上方「运行」开始编译。";
