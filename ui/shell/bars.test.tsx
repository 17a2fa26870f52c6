import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { mountView } from "../editor/testMount";
import { StatusBar } from "./StatusBar";
import { ActivityBar } from "./ActivityBar";
import { useAppStore } from "./useAppStore";
import type { Problem, RunResult } from "./records";

const initial = useAppStore.getState();
afterEach(() => useAppStore.setState(initial, true));

function result(fields: Partial<RunResult>): RunResult {
  return {
    success: false,
    isCompilationError: false,
    compilerOutput: "",
    testcases: [],
    overallVerdict: "AC",
    totalTimeMs: 15,
    maxMemoryKb: 2048,
    ...fields,
  };
}

function withResult(runResult: RunResult | null, isRunning = false) {
  const [tab] = initial.tabs;
  useAppStore.setState({ tabs: [{ ...tab, runResult }], isRunning });
}

const middle = (host: HTMLElement) => host.querySelector('[data-part="run-state"]')!.textContent;

describe("StatusBar", () => {
  it.each([
    ["no result", null, false, "就绪 (Ctrl+R 运行评测)"],
    ["a running judge over an older result", result({}), true, "正在编译与多样例评测..."],
    ["a compile error", result({ isCompilationError: true, overallVerdict: "CE" }), false, "Compilation Error"],
    ["an accepted run", result({}), false, "AC 全样例通过 (15ms · 2048KB)"],
    ["a time-limit verdict", result({ overallVerdict: "TLE", totalTimeMs: 1001 }), false, "TLE 评测未通过 (1001ms)"],
  ])("shows %s", (_name, runResult, isRunning, text) => {
    withResult(runResult, isRunning);
    const view = mountView(<StatusBar />);
    expect(middle(view.host)).toBe(text);
    view.unmount();
  });

  it.each([
    [131072, "128MB"],
    [128000, "125MB"],
  ])("shows a memory limit of %i KB as %s", (memoryLimitKb, shown) => {
    useAppStore.setState({ activeProblem: { id: "P5", title: "Five", timeLimitMs: 1500, memoryLimitKb } as Problem });
    const view = mountView(<StatusBar />);
    expect(view.host.querySelector('[data-part="active-problem"]')!.textContent).toBe(`P5Five1500ms / ${shown}`);
    view.unmount();
  });

  it("colours itself from the theme and names it in the button's title", () => {
    useAppStore.setState({ settings: { ...initial.settings, theme: "GitHubLight" } });
    const view = mountView(<StatusBar />);
    const footer = view.host.querySelector("footer")!;
    expect(footer.style.background).toBe("rgb(246, 248, 250)");
    expect(view.host.querySelector('[title="当前主题：GitHub Light (浅色)，点击切换"]')).not.toBeNull();
    view.unmount();
  });
});

describe("ActivityBar", () => {
  it("dims the coach while a contest runs and leaves it inert", () => {
    useAppStore.setState({ contestEndTime: Date.now() + 60_000 });
    const view = mountView(<ActivityBar />);
    const dimmed = view.host.querySelector('[title="比赛期间已禁用 AI 教练"]')!;
    expect(dimmed.tagName).toBe("DIV");
    expect(view.host.querySelector('[title="AI 竞赛教练"]')).toBeNull();
    view.click(dimmed);
    expect(useAppStore.getState().activeNav).toBe("editor");
    view.unmount();
  });

  it("shows the coach again once the end time has passed", () => {
    useAppStore.setState({ contestEndTime: Date.now() - 1 });
    const view = mountView(<ActivityBar />);
    const coach = view.host.querySelector('[title="AI 竞赛教练"]')!;
    view.click(coach);
    expect(useAppStore.getState().activeNav).toBe("ai");
    view.unmount();
  });

  it("marks the settings button while the settings page is shown", () => {
    const view = mountView(<ActivityBar />);
    const settings = view.host.querySelector('[title="偏好设置"]')!;
    view.click(settings);
    expect(useAppStore.getState().activeNav).toBe("settings");
    expect(settings.className).toContain("bg-(--accent-subtle)");
    act(() => useAppStore.getState().setActiveNav("stress"));
    expect(view.host.querySelector('[data-nav="stress"]')!.getAttribute("aria-pressed")).toBe("true");
    view.unmount();
  });
});
