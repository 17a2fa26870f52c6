import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountView } from "../editor/testMount";
import { Pulse, Spinner, beatMs, onBeat, pulseAt, pulseFull, spinAt } from "./steppedMotion";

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
    [500, 0.75, 45],
    [1000, 0.5, 90],
    [2000, 1, 180],
    [3000, 0.5, 270],
    [2250, 1 - 0.5 * ((1 - Math.cos(Math.PI / 4)) / 2), 202.5],
  ])("at %d ms a pulse stands at %d opacity and a spinner at %d degrees", (ms, faded, degrees) => {
    expect(pulseAt(ms)).toBeCloseTo(faded, 6);
    expect(spinAt(ms)).toBeCloseTo(degrees, 6);
  });

  it("moves every mark of the page from one timer, a step each beat, and stops it when the last goes", () => {
    const view = mountView(
      <>
        <Pulse data-testid="a" />
        <Pulse data-testid="b" />
        <Spinner data-testid="s" />
      </>,
    );
    expect(vi.getTimerCount()).toBe(1);
    const seen: number[][] = [];
    for (let beat = 0; beat < 4; beat++) {
      seen.push([opacity(view.one("a")), opacity(view.one("b")), rotation(view.one("s"))]);
      // Between two beats nothing is drawn again.
      vi.advanceTimersByTime(beatMs - 1);
      expect([opacity(view.one("a")), rotation(view.one("s"))]).toStrictEqual([seen[beat][0], seen[beat][2]]);
      vi.advanceTimersByTime(1);
    }
    // Full and half faded by turns, every mark in step, the spinner a quarter turn each beat.
    expect(seen).toStrictEqual([
      [pulseFull, pulseFull, 0],
      [0.5, 0.5, 90],
      [pulseFull, pulseFull, 180],
      [0.5, 0.5, 270],
    ]);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("shows every step of a pulse that joins the beat between two of its ticks", () => {
    const first = mountView(<Pulse data-testid="dot" />);
    vi.advanceTimersByTime(beatMs / 2);
    const second = mountView(<Pulse data-testid="dot" />);
    const late = second.one("dot");
    const shown: number[] = [];
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(beatMs);
      shown.push(opacity(late));
    }
    expect(shown).toStrictEqual([0.5, pulseFull, 0.5]);
    expect(vi.getTimerCount()).toBe(1);
    first.unmount();
    second.unmount();
  });

  it("ticks a countdown on the same beat, started afresh from its first tick", () => {
    const view = mountView(<Pulse data-testid="dot" />);
    vi.advanceTimersByTime(beatMs / 4);
    const ticks: number[] = [];
    const stop = onBeat(() => ticks.push(performance.now()));
    const joined = performance.now();
    vi.advanceTimersByTime(3 * beatMs);
    expect(ticks).toStrictEqual([1, 2, 3].map((n) => joined + n * beatMs));
    // The dot stepped with the countdown, on one timer.
    expect(vi.getTimerCount()).toBe(1);
    expect(opacity(view.one("dot"))).toBe(0.5);
    stop();
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("pulses only while told, and leaves the element its own style otherwise", () => {
    const view = mountView(<Pulse data-testid="dot" pulsing={false} />);
    expect(vi.getTimerCount()).toBe(0);
    expect(view.one("dot")!.style.opacity).toBe("");
    view.unmount();
  });

  it("stands still while the system asks for reduced motion, with the countdown still ticking, and moves again when that is lifted", () => {
    let heard: (() => void) | null = null;
    const wish = {
      matches: true,
      addEventListener: (_: string, listener: () => void) => (heard = listener),
      removeEventListener: () => (heard = null),
    };
    vi.stubGlobal("matchMedia", () => wish);
    const view = mountView(<Pulse data-testid="dot" />);
    vi.advanceTimersByTime(5 * beatMs);
    expect(vi.getTimerCount()).toBe(0);
    expect(opacity(view.one("dot"))).toBe(pulseFull);

    let ticks = 0;
    const stop = onBeat(() => ++ticks);
    vi.advanceTimersByTime(3 * beatMs);
    expect(ticks).toBe(3);
    expect(opacity(view.one("dot"))).toBe(pulseFull);

    wish.matches = false;
    heard!();
    vi.advanceTimersByTime(3 * beatMs);
    expect(opacity(view.one("dot"))).toBe(0.5);

    wish.matches = true;
    heard!();
    expect(opacity(view.one("dot"))).toBe(pulseFull);
    vi.advanceTimersByTime(3 * beatMs);
    expect([ticks, opacity(view.one("dot"))]).toStrictEqual([9, pulseFull]);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    view.unmount();
    expect(heard).toBeNull();
  });

  it("comes to rest at the next step when the wish for reduced motion comes before its event", () => {
    const wish = { matches: false, addEventListener: () => {}, removeEventListener: () => {} };
    vi.stubGlobal("matchMedia", () => wish);
    const view = mountView(<Pulse data-testid="dot" />);
    vi.advanceTimersByTime(beatMs);
    expect(opacity(view.one("dot"))).toBe(0.5);

    wish.matches = true;
    vi.advanceTimersByTime(beatMs);
    expect(opacity(view.one("dot"))).toBe(pulseFull);
    expect(vi.getTimerCount()).toBe(0);
    view.unmount();
  });
});
