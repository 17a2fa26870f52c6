import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MotionGlobalConfig } from "framer-motion";
import { useAppStore } from "../shell/useAppStore";
import { backendApi } from "../shell/backendApi";
import type { Problem } from "../shell/records";
import { mountView } from "../editor/testMount";
import { problem } from "./testProblem";
import { ProblemBank } from "./ProblemBank";

// Dialogs leave at once instead of after their exit animation.
MotionGlobalConfig.skipAnimations = true;

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView> | null = null;
let fetches: { text: string; resolve: (p: Problem) => void; reject: (e: unknown) => void }[] = [];

beforeEach(() => {
  useAppStore.setState(initial, true);
  fetches = [];
  vi.spyOn(backendApi, "fetchProblemOnline").mockImplementation(
    (text) => new Promise<Problem>((resolve, reject) => void fetches.push({ text, resolve, reject })),
  );
  vi.spyOn(backendApi, "saveProblemsList").mockResolvedValue(undefined);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const $ = (id: string) => view!.one(id);
const field = () => $("import-input") as HTMLInputElement;
const confirm = () => $("import-confirm") as HTMLButtonElement;
const enter = () => view!.fire(field(), new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
const settle = async (step: () => void) => {
  await act(async () => step());
};

function openDialog() {
  view = mountView(<ProblemBank />);
  view.click($("import-open")!);
}

describe("ProblemBank", () => {
  it("shows the empty state for an empty bank and cards in list order otherwise", () => {
    view = mountView(<ProblemBank />);
    expect($("bank-empty")!.textContent).toContain("未找到匹配的题目");
    act(() => useAppStore.setState({ problems: [problem("P2"), problem("P1", { oj: "luogu" })] }));
    expect(view.all("problem-card").map((c) => c.dataset.problemId)).toStrictEqual(["P2", "P1"]);
    expect(view.all("oj-badge")[1].style.color).toBe("rgb(86, 182, 194)");
  });

  it("sends the trimmed text, disables the button while running, and Enter starts a second import meanwhile", async () => {
    openDialog();
    expect(confirm().disabled).toBe(true);
    view!.type(field(), "  p1001 ");
    expect(confirm().disabled).toBe(false);
    view!.click(confirm());
    expect(confirm().disabled).toBe(true);
    expect(confirm().textContent).toBe("抓取中...");
    enter();
    expect(fetches.map((f) => f.text)).toStrictEqual(["p1001", "p1001"]);

    await settle(() => fetches[0].resolve(problem("P1001", { title: "first" })));
    await settle(() => fetches[1].resolve(problem("P1001", { title: "second" })));
    expect(useAppStore.getState().problems.map((p) => p.title)).toStrictEqual(["second"]);
    expect(useAppStore.getState().modalProblem?.title).toBe("second");
    expect($("import-dialog")).toBeNull();
    expect($("problem-detail")).not.toBeNull();
  });

  it("keeps the dialog open with the rejection's text, and cancelling keeps text and error", async () => {
    openDialog();
    view!.type(field(), "P9");
    view!.click(confirm());
    await settle(() => fetches[0].reject("Invalid Luogu problem response structure"));
    expect($("import-error")!.textContent).toBe("Invalid Luogu problem response structure");
    expect(confirm().textContent).toBe("确定拉取");
    await settle(() => view!.click($("import-cancel")!));
    expect($("import-dialog")).toBeNull();
    view!.click($("import-open")!);
    expect(field().value).toBe("P9");
    expect($("import-error")!.textContent).toBe("Invalid Luogu problem response structure");
  });

  it("moves the copy mark between sample buttons and clears it two seconds after the first click", () => {
    vi.useFakeTimers();
    const p = problem("P1", { samples: [{ input: "1 2", output: "3" }] });
    useAppStore.setState({ problems: [p], isDetailModalOpen: true, modalProblem: p });
    view = mountView(<ProblemBank />);
    const inputCopy = $("detail-sample-input-1-copy")!;
    const outputCopy = $("detail-sample-output-1-copy")!;
    view.click(inputCopy);
    expect(inputCopy.textContent).toBe(" 已复制");
    act(() => vi.advanceTimersByTime(1000));
    view.click(outputCopy);
    expect(inputCopy.textContent).toBe(" 复制");
    expect(outputCopy.textContent).toBe(" 已复制");
    act(() => vi.advanceTimersByTime(1000));
    expect(outputCopy.textContent).toBe(" 复制");
  });

  it("opens a card from the keyboard, keeps Tab inside the dialog and gives the focus back on closing", async () => {
    const p = problem("P1");
    useAppStore.setState({ problems: [p] });
    view = mountView(<ProblemBank />);
    const card = $("problem-card")!;
    card.focus();
    expect(document.activeElement).toBe(card);
    view.fire(card, new KeyboardEvent("keydown", { key: " ", bubbles: true }));
    const dialog = $("problem-detail")!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(dialog);

    const tab = (shiftKey: boolean) =>
      view!.fire(document.activeElement!, new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true }));
    tab(true);
    expect(document.activeElement).toBe($("detail-close"));
    tab(false);
    expect(document.activeElement).toBe($("detail-open-source"));
    tab(true);
    expect(document.activeElement).toBe($("detail-close"));
    // Escape is no key of this dialog.
    view.fire(document.activeElement!, new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect($("problem-detail")).not.toBeNull();

    await settle(() => view!.click($("detail-close")!));
    expect($("problem-detail")).toBeNull();
    expect(document.activeElement).toBe(card);
  });
});
