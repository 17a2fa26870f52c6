import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../shell/useAppStore";
import { backendApi } from "../shell/backendApi";
import type { ChatMessage } from "../shell/records";
import { mountView } from "../editor/testMount";
import { problem } from "../problems/testProblem";
import { CoachView } from "./CoachView";

// The Markdown stack's own chunk is tested on its own; here it is at hand at once.
vi.mock("../problems/LazyMarkdownText", async () => await import("../problems/MarkdownText"));

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView> | null = null;
let calls: ChatMessage[][] = [];
let answers: { resolve: (text: string) => void; reject: (error: unknown) => void }[] = [];

beforeEach(() => {
  useAppStore.setState(initial, true);
  calls = [];
  answers = [];
  vi.spyOn(backendApi, "chatWithAi").mockImplementation(
    (messages) =>
      new Promise<string>((resolve, reject) => {
        calls.push(messages);
        answers.push({ resolve, reject });
      }),
  );
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

const input = () => view!.one("coach-input") as HTMLTextAreaElement;
const contents = () => view!.all("coach-message").map((m) => m.textContent);
const press = (key: string, shiftKey = false) =>
  view!.fire(input(), new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
const settle = async (step: () => void) => {
  await act(async () => step());
};

describe("CoachView", () => {
  it("blocks blank questions, and ignores Enter and quick prompts while a request is pending", async () => {
    view = mountView(<CoachView />);
    expect((view.one("coach-send") as HTMLButtonElement).disabled).toBe(true);
    view.type(input(), "   ");
    press("Enter");
    expect(calls).toHaveLength(0);

    view.type(input(), "first");
    press("Enter");
    expect(calls).toHaveLength(1);
    expect(view.one("coach-pending")).not.toBeNull();
    view.type(input(), "second");
    press("Enter");
    view.click(view.all("coach-quick")[2]);
    expect(calls).toHaveLength(1);
    expect(input().value).toBe("second");

    await settle(() => answers[0].resolve("ok"));
    expect(view.one("coach-pending")).toBeNull();
    expect(contents().slice(1)).toStrictEqual(["first", "ok"]);
  });

  it("Shift+Enter does not send; a quick prompt empties a half-typed question", () => {
    view = mountView(<CoachView />);
    view.type(input(), "half");
    press("Enter", true);
    expect(calls).toHaveLength(0);
    view.click(view.all("coach-quick")[2]);
    expect(input().value).toBe("");
    expect(calls[0].at(-1)).toStrictEqual({ role: "user", content: "请分析当前题目的时间复杂度瓶颈，并给出 C++ 快速 IO 与数据结构常数优化建议。" });
  });

  it("without an active tab the code review sends a code block with an empty line", () => {
    useAppStore.setState({ tabs: [], activeTabId: "", activeProblem: problem("P7", { title: "T" }) });
    view = mountView(<CoachView />);
    view.click(view.all("coach-quick")[1]);
    expect(calls[0].at(-1)!.content.endsWith("```cpp\n\n```")).toBe(true);
  });

  it("clearing during a request leaves the reset line first and the late answer after it", async () => {
    view = mountView(<CoachView />);
    view.type(input(), "q");
    press("Enter");
    view.click(view.one("coach-clear")!);
    expect(contents()).toStrictEqual(["对话已重置。请问有什么算法问题需要探讨？"]);
    await settle(() => answers[0].reject(new Error("")));
    expect(contents()).toHaveLength(2);
    expect(contents()[1]).toContain("❌ 请求出错: Error");
  });

  it("shows the default model name when none is set, and sends the empty one", () => {
    useAppStore.setState({ settings: { ...initial.settings, aiModel: "" } });
    view = mountView(<CoachView />);
    expect(view.one("coach-model")!.textContent).toBe("gpt-4o-mini");
    view.type(input(), "q");
    press("Enter");
    expect(vi.mocked(backendApi.chatWithAi).mock.calls[0][3]).toBe("");
  });
});
