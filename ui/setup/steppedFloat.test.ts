import { describe, expect, it } from "vitest";
import { floatAt, floatCycleMs } from "./steppedFloat";

describe("the welcome tile's float", () => {
  it.each([
    [0, 0, 0],
    [floatCycleMs / 4, -3, 2],
    [floatCycleMs / 2, -6, 0],
    [(floatCycleMs * 3) / 4, -3, -2],
    [floatCycleMs, 0, 0],
    [floatCycleMs * 5 + floatCycleMs / 2, -6, 0],
  ])("at %d ms rises %d px and tilts %d degrees", (ms, rise, tilt) => {
    const at = floatAt(ms);
    expect(at.rise).toBeCloseTo(rise, 6);
    expect(at.tilt).toBeCloseTo(tilt, 6);
  });

  it("eases in and out: slow at the turns, fastest between them", () => {
    const step = (ms: number) => Math.abs(floatAt(ms + 100).rise - floatAt(ms).rise);
    expect(step(0)).toBeLessThan(step(floatCycleMs / 4 - 50));
    expect(step(floatCycleMs / 2 - 100)).toBeLessThan(step(floatCycleMs / 4 - 50));
  });
});
