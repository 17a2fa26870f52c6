import { useEffect, type RefObject } from "react";

// The welcome tile's float: up 6 px and back, tilting 2 degrees each way, in
// one 4 s ease-in-out cycle. Drawn on the CPU, every frame of it composes the
// whole window again, so it moves five times a second rather than sixty: its
// steps stay under a pixel and a degree, and it costs a few percent of a core.
export const floatCycleMs = 4000;
export const floatStepMs = 200;

const ease = (p: number) => (1 - Math.cos(Math.PI * p)) / 2;

// A value of evenly spaced keyframes at the point t (0 to 1) of the cycle.
function along(frames: number[], t: number): number {
  const spans = frames.length - 1;
  const at = Math.min(Math.floor(t * spans), spans - 1);
  const local = t * spans - at;
  return frames[at] + (frames[at + 1] - frames[at]) * ease(local);
}

export function floatAt(ms: number): { rise: number; tilt: number } {
  const t = (ms % floatCycleMs) / floatCycleMs;
  return { rise: along([0, -6, 0], t), tilt: along([0, 2, 0, -2, 0], t) };
}

// Moves the element while the system allows motion; it stands still when the
// user asks for reduced motion, and starts again when that is lifted.
export function useSteppedFloat(element: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const target = element.current;
    if (!target) return;
    // A page with no media queries (a test's document) has no such wish to follow.
    const reduced = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
    let timer: ReturnType<typeof setInterval> | null = null;
    const place = (ms: number) => {
      const { rise, tilt } = floatAt(ms);
      target.style.translate = `0 ${rise.toFixed(2)}px`;
      target.style.rotate = `${tilt.toFixed(2)}deg`;
    };
    const follow = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
      place(0);
      if (reduced?.matches) return;
      const start = performance.now();
      timer = setInterval(() => place(performance.now() - start), floatStepMs);
    };
    follow();
    reduced?.addEventListener("change", follow);
    return () => {
      reduced?.removeEventListener("change", follow);
      if (timer !== null) clearInterval(timer);
    };
  }, [element]);
}
