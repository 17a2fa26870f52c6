import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeSyntaxChecker, type MountedEditor } from "./syntaxCheck";
import type { Diagnostic } from "../shell/records";

const diag = (line: number): Diagnostic => ({ line, column: 1, message: `m${line}`, severity: "error" });

// A model as the checker sees it: a name, a version that each edit moves on, and its disposal.
function fakeModel(name: string, lines: string[] = []) {
  return {
    name,
    version: 1,
    disposed: false,
    getAlternativeVersionId() { return this.version; },
    isDisposed() { return this.disposed; },
    getLineCount: () => lines.length,
    getLineContent: (line: number) => lines[line - 1],
  };
}
type FakeModel = ReturnType<typeof fakeModel>;

function setup(options: { model?: FakeModel | null; mounted?: boolean } = {}) {
  const calls: { text: string; compilerPath: string; flags: string[] }[] = [];
  const answers: { resolve: (d: Diagnostic[]) => void; reject: (e: unknown) => void }[] = [];
  const set: { owner: string; lines: number[]; model: string }[] = [];
  const columns: [number, number][][] = [];
  const logError = vi.fn();
  const shown = { model: options.model === undefined ? fakeModel("a") : options.model };
  const mounted: MountedEditor = {
    monaco: {
      MarkerSeverity: { Error: 8, Warning: 4 } as never,
      editor: {
        setModelMarkers: (model, owner, markers) => {
          set.push({ owner, lines: markers.map((m) => m.startLineNumber), model: (model as unknown as FakeModel).name });
          columns.push(markers.map((m) => [m.startColumn, m.endColumn]));
        },
      },
    },
    editor: { getModel: () => shown.model as never },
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
  return { checker, calls, answers, set, columns, logError, shown };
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
      { owner: "owner", lines: [2], model: "a" },
      { owner: "owner", lines: [1, 4], model: "a" },
    ]);
  });

  it("places a mark by the checked model's line, so a compiler column past wide characters and tabs lands on its token", async () => {
    const { checker, answers, columns } = setup({ model: fakeModel("a", ['string s = "中文中文"; yyy;', "\tqqq;"]) });
    checker.checkNow("x");
    answers[0].resolve([
      { line: 1, column: 24, message: "yyy", severity: "error" },
      { line: 2, column: 9, message: "qqq", severity: "error" },
      { line: 3, column: 4, message: "no such line", severity: "error" },
    ]);
    await vi.runAllTimersAsync();
    expect(columns).toStrictEqual([[[20, 25], [2, 7], [4, 9]]]);
  });

  it("an empty reply clears the markers; a reply without a model sets none", async () => {
    const withModel = setup();
    withModel.checker.checkNow("x");
    withModel.answers[0].resolve([]);
    await vi.runAllTimersAsync();
    expect(withModel.set).toStrictEqual([{ owner: "owner", lines: [], model: "a" }]);

    const without = setup({ model: null });
    without.checker.checkNow("x");
    without.answers[0].resolve([diag(1)]);
    await vi.runAllTimersAsync();
    expect(without.set).toStrictEqual([]);
  });

  it("marks the model a pending check was asked for, not the one shown when it answers", async () => {
    const { checker, calls, answers, set, shown } = setup();
    checker.afterChange("int a = ;");
    shown.model = fakeModel("b");
    vi.advanceTimersByTime(800);
    expect(calls.map((c) => c.text)).toStrictEqual(["int a = ;"]);
    answers[0].resolve([diag(1)]);
    await vi.runAllTimersAsync();
    expect(set).toStrictEqual([{ owner: "owner", lines: [1], model: "a" }]);
  });

  it("keeps a pending check per model, so an edit in another tab does not cancel it", async () => {
    const { checker, calls, shown } = setup();
    checker.afterChange("in a");
    shown.model = fakeModel("b");
    checker.afterChange("in b");
    vi.advanceTimersByTime(800);
    expect(calls.map((c) => c.text)).toStrictEqual(["in a", "in b"]);
    checker.afterChange("again in b");
    checker.cancel();
    vi.advanceTimersByTime(800);
    expect(calls).toHaveLength(2);
  });

  it.each([
    ["edited since", (m: FakeModel) => void (m.version += 1)],
    ["disposed", (m: FakeModel) => void (m.disposed = true)],
  ])("drops an answer for a model %s it was asked", async (_, change) => {
    const { checker, answers, set, shown } = setup();
    checker.checkNow("int a = ;");
    change(shown.model!);
    answers[0].resolve([diag(1)]);
    await vi.runAllTimersAsync();
    expect(set).toStrictEqual([]);
  });

  it("asks nothing for a model disposed while its check was pending", () => {
    const { checker, calls, shown } = setup();
    checker.afterChange("int a;");
    shown.model!.disposed = true;
    vi.advanceTimersByTime(800);
    expect(calls).toStrictEqual([]);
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
