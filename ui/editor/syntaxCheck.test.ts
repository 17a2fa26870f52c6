import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeSyntaxChecker, type MountedEditor } from "./syntaxCheck";
import type { Diagnostic } from "../shell/records";

const diag = (line: number): Diagnostic => ({ line, column: 1, message: `m${line}`, severity: "error" });

function setup(options: { model?: object | null; mounted?: boolean } = {}) {
  const calls: { text: string; compilerPath: string; flags: string[] }[] = [];
  const answers: { resolve: (d: Diagnostic[]) => void; reject: (e: unknown) => void }[] = [];
  const set: { owner: string; lines: number[] }[] = [];
  const logError = vi.fn();
  const model = options.model === undefined ? {} : options.model;
  const mounted: MountedEditor = {
    monaco: {
      MarkerSeverity: { Error: 8, Warning: 4 } as never,
      editor: {
        setModelMarkers: (_model, owner, markers) =>
          void set.push({ owner, lines: markers.map((m) => m.startLineNumber) }),
      },
    },
    editor: { getModel: () => model as never },
  };
  const checker = makeSyntaxChecker({
    checkSyntax: (text, compilerPath, flags) => {
      calls.push({ text, compilerPath, flags });
      return new Promise((resolve, reject) => answers.push({ resolve, reject }));
    },
    settings: () => ({ compilerPath: "g++-12", compilerFlags: ["-std=c++17"] }),
    mounted: () => (options.mounted === false ? null : mounted),
    logError,
  });
  return { checker, calls, answers, set, logError };
}

describe("syntax check", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks once, 800 ms after the last of a run of quick edits, with that edit's text", () => {
    const { checker, calls } = setup();
    checker.afterChange("a");
    vi.advanceTimersByTime(799);
    checker.afterChange("ab");
    vi.advanceTimersByTime(799);
    checker.afterChange("abc");
    expect(calls).toStrictEqual([]);
    vi.advanceTimersByTime(800);
    expect(calls).toStrictEqual([{ text: "abc", compilerPath: "g++-12", flags: ["-std=c++17"] }]);
  });

  it.each([[""], [" \n\t "]])("does not check the blank text %j", (text) => {
    const { checker, calls } = setup();
    checker.checkNow(text);
    checker.afterChange(text);
    vi.advanceTimersByTime(1000);
    expect(calls).toStrictEqual([]);
  });

  it("does nothing before the editor exists", () => {
    const { checker, calls } = setup({ mounted: false });
    checker.checkNow("int main(){}");
    expect(calls).toStrictEqual([]);
  });

  it("sets every reply's markers under the owner, in the order the replies arrive", async () => {
    const { checker, answers, set } = setup();
    checker.checkNow("one");
    checker.checkNow("two");
    answers[1].resolve([diag(2)]);
    await vi.runAllTimersAsync();
    answers[0].resolve([diag(1), diag(4)]);
    await vi.runAllTimersAsync();
    expect(set).toStrictEqual([
      { owner: "owner", lines: [2] },
      { owner: "owner", lines: [1, 4] },
    ]);
  });

  it("an empty reply clears the markers; a reply without a model sets none", async () => {
    const withModel = setup();
    withModel.checker.checkNow("x");
    withModel.answers[0].resolve([]);
    await vi.runAllTimersAsync();
    expect(withModel.set).toStrictEqual([{ owner: "owner", lines: [] }]);

    const without = setup({ model: null });
    without.checker.checkNow("x");
    without.answers[0].resolve([diag(1)]);
    await vi.runAllTimersAsync();
    expect(without.set).toStrictEqual([]);
  });

  it("logs a rejected check and keeps the markers", async () => {
    const { checker, answers, set, logError } = setup();
    checker.checkNow("x");
    answers[0].reject("No such file or directory (os error 2)");
    await vi.runAllTimersAsync();
    expect(logError).toHaveBeenCalledWith("Syntax check failed:", "No such file or directory (os error 2)");
    expect(set).toStrictEqual([]);
  });
});
