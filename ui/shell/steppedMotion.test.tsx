import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountView } from "../editor/testMount";
import { Pulse, Spinner, marksStepMs, pulseAt, spinAt } from "./steppedMotion";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "performance"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const opacity = (el: HTMLElement | null) => Number(el!.style.opacity);
const rotation = (el: HTMLElement | null) => parseFloat(el!.style.rotate);

describe("stepped motion", () => {
  it.each([
    [0, 1, 0],
    [500, 0.75, 90],
    [1000, 0.5, 180],
    [1500, 0.75, 270],
    [2250, 1 - 0.5 * ((1 - Math.cos(Math.PI / 4)) / 2), 45],
  ])("at %d ms a pulse stands at %d opacity and a spinner at %d degrees", (ms, faded, degrees) => {
    expect(pulseAt(ms)).toBeCloseTo(faded, 6);
    expect(spinAt(ms)).toBeCloseTo(degrees, 6);
  });

  it("moves every mark of the page from one timer, in steps, and stops it when the last goes", () => {
    const view = mountView(
      <>
        <Pulse data-testid="a" />
        <Pulse data-testid="b" />
        <Spinner data-testid="s" />
      </>,
    );
    expect(vi.getTimerCount()).toBe(1);
    expect(opacity(view.one("a"))).toBe(1);
    vi.advanceTimersByTime(4 * marksStepMs);
    expect(opacity(view.one("a"))).toBeCloseTo(pulseAt(4 * marksStepMs), 3);
    expect(opacity(view.one("b"))).toBe(opacity(view.one("a")));
    expect(rotation(view.one("s"))).toBeCloseTo(spinAt(4 * marksStepMs), 1);
    // Between two steps nothing is drawn again.
    vi.advanceTimersByTime(marksStepMs / 2);
    expect(opacity(view.one("a"))).toBeCloseTo(pulseAt(4 * marksStepMs), 3);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("pulses only while told, and leaves the element its own style otherwise", () => {
    const view = mountView(<Pulse data-testid="dot" pulsing={false} />);
    expect(vi.getTimerCount()).toBe(0);
    expect(view.one("dot")!.style.opacity).toBe("");
    view.unmount();
  });

  it("stands still while the system asks for reduced motion, and moves again when that is lifted", () => {
    let heard: (() => void) | null = null;
    const wish = {
      matches: true,
      addEventListener: (_: string, listener: () => void) => (heard = listener),
      removeEventListener: () => (heard = null),
    };
    vi.stubGlobal("matchMedia", () => wish);
    const view = mountView(<Pulse data-testid="dot" />);
    vi.advanceTimersByTime(5 * marksStepMs);
    expect(vi.getTimerCount()).toBe(0);
    expect(opacity(view.one("dot"))).toBe(1);

    wish.matches = false;
    heard!();
    vi.advanceTimersByTime(5 * marksStepMs);
    expect(opacity(view.one("dot"))).toBeCloseTo(pulseAt(5 * marksStepMs), 3);

    wish.matches = true;
    heard!();
    expect(vi.getTimerCount()).toBe(0);
    expect(opacity(view.one("dot"))).toBe(1);
    view.unmount();
    expect(heard).toBeNull();
  });
});
