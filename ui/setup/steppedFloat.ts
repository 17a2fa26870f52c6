import type { RefObject } from "react";
import { along, useSteppedMotion, type SteppedMotion } from "../shell/steppedMotion";

// The welcome tile's float: up 6 px and back, tilting 2 degrees each way, in
// one 4 s ease-in-out cycle, five steps a second: each stays under a pixel
// and a degree.
export const floatCycleMs = 4000;

export function floatAt(ms: number): { rise: number; tilt: number } {
  const t = (ms % floatCycleMs) / floatCycleMs;
  return { rise: along([0, -6, 0], t), tilt: along([0, 2, 0, -2, 0], t) };
}

const float: SteppedMotion = {
  stepMs: 200,
  at: (element, ms) => {
    const { rise, tilt } = floatAt(ms);
    element.style.translate = `0 ${rise.toFixed(2)}px`;
    element.style.rotate = `${tilt.toFixed(2)}deg`;
  },
  clear: (element) => {
    element.style.translate = "";
    element.style.rotate = "";
  },
};

export function useSteppedFloat(element: RefObject<HTMLElement | null>): void {
  useSteppedMotion(element, float);
}
