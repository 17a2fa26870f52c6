import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../shell/useAppStore";
import type { StressResult } from "../shell/records";
import { mountView } from "../editor/testMount";
import { StressView } from "./StressView";

// The code editor needs a real layout engine; the browser tests cover it.
vi.mock("./StressEditor", () => ({
  StressEditor: ({ value }: { value: string }) => <pre data-testid="stress-editor-stub">{value}</pre>,
}));

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView> | null = null;
beforeEach(() => useAppStore.setState({ ...initial, activeNav: "stress" }, true));
afterEach(() => {
  view?.unmount();
  view = null;
});

const crashed: StressResult = {
  totalRounds: 50,
  passedRounds: 2,
  success: false,
  isCompilationError: false,
  compilerOutput: "",
  failedRound: { round: 3, passed: false, input: "", solOutput: "", bruteOutput: "", errorMsg: "待测程序运行超时" },
};

describe("StressView", () => {
  it("shows the fallbacks for empty outputs and the round with its message", () => {
    useAppStore.setState({ stressResult: crashed });
    view = mountView(<StressView />);
    expect(view.one("stress-headline")!.textContent).toBe("在第 3 组数据发现差异！(待测程序运行超时)");
    expect(view.one("stress-sol-output")!.textContent).toBe("(无输出或运行崩溃)");
    expect(view.one("stress-brute-output")!.textContent).toBe("(无输出)");
  });

  it("with all tabs closed the import does nothing and the page stays", () => {
    useAppStore.setState({ stressResult: crashed, tabs: [], activeTabId: "" });
    view = mountView(<StressView />);
    view.click(view.one("stress-import")!);
    expect(useAppStore.getState().activeNav).toBe("stress");
    expect(useAppStore.getState().tabs).toStrictEqual([]);
  });

  it("switches the editor between the three texts and offers the five round counts", () => {
    useAppStore.setState({ stressSolCode: "SOL" });
    view = mountView(<StressView />);
    expect(view.one("stress-editor-stub")!.textContent).toBe("SOL");
    view.click(view.one("stress-subtab-gen")!);
    expect(view.one("stress-editor-stub")!.textContent).toBe(useAppStore.getState().stressGenCode);
    const select = view.one("stress-rounds") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toStrictEqual(["10 组", "30 组", "50 组", "100 组", "500 组"]);
    act(() => {
      select.value = "500";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(useAppStore.getState().stressMaxRounds).toBe(500);
  });
});
