import { act } from "react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../shell/useAppStore";
import { mountView } from "../editor/testMount";
import { ContestBanner } from "./ContestBanner";
import { ContestCard } from "./ContestCard";

MotionGlobalConfig.skipAnimations = true;

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView>;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-01T08:00:00Z") });
  useAppStore.setState(initial, true);
  view = mountView(
    <>
      <ContestBanner />
      <ContestCard />
    </>,
  );
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

const banner = () => view.one("contest-banner");
const clock = () => view.all("contest-digits").map((d) => d.textContent).join(":");
const pass = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const press = (label: string) =>
  view.click(view.all("contest-length").find((b) => b.textContent === label)!);
const status = () => view.one("contest-status")!.textContent;

describe("contest mode", () => {
  it("counts down from the chosen length, turns urgent under fifteen minutes and ends itself at zero", () => {
    expect(banner()).toBeNull();
    expect(status()).toBe("未开启");
    press("1.5 小时 (普及组模拟)");
    expect(clock()).toBe("01:30:00");
    expect(banner()!.dataset.urgent).toBe("false");
    expect(view.one("contest-pill")!.style.background).toBe("rgb(255, 159, 10)");
    expect(view.one("contest-card")!.dataset.running).toBe("true");
    expect(status()).toMatch(/^进行中 · 结束时间: /);

    pass(1000);
    expect(clock()).toBe("01:29:59");
    pass(5_400_000 - 900_000 - 1000);
    expect([clock(), banner()!.dataset.urgent]).toStrictEqual(["00:15:00", "false"]);
    pass(1000);
    expect([clock(), banner()!.dataset.urgent]).toStrictEqual(["00:14:59", "true"]);
    expect(view.one("contest-pill")!.style.background).toBe("rgb(255, 69, 58)");
    expect(view.all("contest-digits")[0].style.color).toBe("rgb(255, 69, 58)");
    expect(banner()!.style.background).toBe("rgba(255, 69, 58, 0.12)");

    pass(899_000);
    expect(banner()).toBeNull();
    expect(useAppStore.getState().contestEndTime).toBeNull();
    expect(status()).toBe("未开启");
  });

  it("restarts with the new length when another is pressed while running", () => {
    press("1.5 小时 (普及组模拟)");
    pass(60_000);
    press("4.0 小时 (NOIP 模拟)");
    expect(clock()).toBe("04:00:00");
    expect(useAppStore.getState().contestEndTime).toBe(Date.now() + 14_400_000);
  });

  it("ends early from the card at once", () => {
    press("5.0 小时 (NOI / ICPC 模拟)");
    view.click(view.one("contest-stop")!);
    expect(useAppStore.getState().contestEndTime).toBeNull();
    expect(banner()).toBeNull();
    expect(view.one("contest-stop")).toBeNull();
  });

  it("asks in the end dialog, which follows the countdown and the tab count", async () => {
    press("3.5 小时 (CSP-S 提高组模拟)");
    view.click(view.one("contest-quit")!);
    const dialog = () => view.host.ownerDocument.querySelector('[data-testid="contest-end-dialog"]') as HTMLElement | null;
    expect(dialog()!.textContent).toContain("确认结束比赛？");
    expect(view.one("contest-dialog-remaining")!.textContent).toBe("03:30:00");
    act(() => {
      useAppStore.getState().openNewTab();
      useAppStore.getState().openNewTab();
    });
    expect(view.one("contest-dialog-tabs")!.textContent).toBe("3 个");
    pass(2000);
    expect(view.one("contest-dialog-remaining")!.textContent).toBe("03:29:58");

    view.click([...dialog()!.querySelectorAll("button")].find((b) => b.textContent === "继续比赛")!);
    await act(async () => void (await vi.runOnlyPendingTimersAsync()));
    expect(useAppStore.getState().contestEndTime).not.toBeNull();
    expect(dialog()).toBeNull();

    view.click(view.one("contest-quit")!);
    view.click([...dialog()!.querySelectorAll("button")].find((b) => b.textContent === "确认交卷退出")!);
    expect(useAppStore.getState().contestEndTime).toBeNull();
    expect(banner()).toBeNull();
    // The strip goes at once, while the dialog leaves by its own animation.
    expect(dialog()).not.toBeNull();
    await act(async () => void (await vi.runOnlyPendingTimersAsync()));
    expect(dialog()).toBeNull();
  });

  it("closes the dialog when the countdown ends while it is open", async () => {
    act(() => useAppStore.getState().setContestEndTime(Date.now() + 3000));
    view.click(view.one("contest-quit")!);
    expect(view.one("contest-end-dialog")).not.toBeNull();
    pass(3000);
    await act(async () => void (await vi.runOnlyPendingTimersAsync()));
    expect(view.one("contest-end-dialog")).toBeNull();
    expect(useAppStore.getState().contestEndTime).toBeNull();
  });
});
