import { useEffect, useRef, type HTMLAttributes, type RefObject } from "react";
import { LoaderCircle, type LucideIcon, type LucideProps } from "lucide-react";

// Endless motion (a pulsing dot, a spinner, the welcome tile's float) moves in
// steps from a timer rather than at every frame: drawn on the CPU, every frame
// composes the whole window again (some 4 ms of a core), so a 6 px dot pulsing
// at 60 frames a second costs a quarter of a core. A pulse or a spinner steps
// twice a second; the marks that step alike share one timer, so they cost one
// frame together. Under the system's reduced-motion wish they stand still.
export interface SteppedMotion {
  stepMs: number;
  // Places the element at `ms` into its motion; 0 is its resting place.
  at(element: HTMLElement | SVGElement, ms: number): void;
  // Gives the element back its own style once it no longer moves.
  clear(element: HTMLElement | SVGElement): void;
}

const ease = (p: number) => (1 - Math.cos(Math.PI * p)) / 2;

// A value of evenly spaced keyframes at the point t (0 to 1) of a cycle, eased in and out.
export function along(frames: number[], t: number): number {
  const spans = frames.length - 1;
  const at = Math.min(Math.floor(t * spans), spans - 1);
  const local = t * spans - at;
  return frames[at] + (frames[at + 1] - frames[at]) * ease(local);
}

// The usual pulse: full, half faded at mid-cycle, full again, every 2 s.
export const pulseCycleMs = 2000;
export const pulseAt = (ms: number) => along([1, 0.5, 1], (ms % pulseCycleMs) / pulseCycleMs);

// A spinner: a quarter turn each step, a turn in 2 s.
export const spinCycleMs = 2000;
export const spinAt = (ms: number) => ((ms % spinCycleMs) / spinCycleMs) * 360;

export const marksStepMs = 500;

// A moving mark is a layer of its own: its step then composes the window
// again without painting anything under it anew.
export const pulse: SteppedMotion = {
  stepMs: marksStepMs,
  at: (element, ms) => {
    element.style.willChange = "opacity";
    element.style.opacity = pulseAt(ms).toFixed(3);
  },
  clear: (element) => {
    element.style.willChange = "";
    element.style.opacity = "";
  },
};

export const spin: SteppedMotion = {
  stepMs: marksStepMs,
  at: (element, ms) => {
    element.style.willChange = "rotate";
    element.style.rotate = `${spinAt(ms).toFixed(1)}deg`;
  },
  clear: (element) => {
    element.style.willChange = "";
    element.style.rotate = "";
  },
};

interface Mover {
  start: number;
  place: (ms: number) => void;
}

// The marks that step alike, and their one timer.
interface Clock {
  movers: Set<Mover>;
  timer: ReturnType<typeof setInterval> | null;
}

const clocks = new Map<number, Clock>();
let wish: MediaQueryList | null = null;

function run(clock: Clock, stepMs: number) {
  if (clock.timer !== null || wish?.matches) return;
  clock.timer = setInterval(() => {
    const now = performance.now();
    for (const mover of clock.movers) mover.place(now - mover.start);
  }, stepMs);
}

function halt(clock: Clock) {
  if (clock.timer !== null) clearInterval(clock.timer);
  clock.timer = null;
}

// Puts every mark back at rest when the wish for reduced motion comes, and
// starts them afresh when it goes.
function follow() {
  const now = performance.now();
  for (const [stepMs, clock] of clocks) {
    halt(clock);
    for (const mover of clock.movers) {
      mover.start = now;
      mover.place(0);
    }
    run(clock, stepMs);
  }
}

function join(mover: Mover, stepMs: number) {
  if (clocks.size === 0 && typeof window.matchMedia === "function") {
    wish = window.matchMedia("(prefers-reduced-motion: reduce)");
    wish.addEventListener("change", follow);
  }
  let clock = clocks.get(stepMs);
  if (!clock) {
    clock = { movers: new Set(), timer: null };
    clocks.set(stepMs, clock);
  }
  clock.movers.add(mover);
  mover.place(0);
  run(clock, stepMs);
}

function leave(mover: Mover, stepMs: number) {
  const clock = clocks.get(stepMs);
  if (!clock) return;
  clock.movers.delete(mover);
  if (clock.movers.size > 0) return;
  halt(clock);
  clocks.delete(stepMs);
  if (clocks.size > 0) return;
  wish?.removeEventListener("change", follow);
  wish = null;
}

// Moves the element while `moving` holds; it starts from its resting place.
export function useSteppedMotion(
  element: RefObject<HTMLElement | SVGElement | null>,
  motion: SteppedMotion,
  moving = true,
): void {
  useEffect(() => {
    const target = element.current;
    if (!target || !moving) return;
    const mover: Mover = { start: performance.now(), place: (ms) => motion.at(target, ms) };
    join(mover, motion.stepMs);
    return () => {
      leave(mover, motion.stepMs);
      motion.clear(target);
    };
  }, [element, motion, moving]);
}

// A span whose content pulses while `pulsing` holds (always, unless told).
export function Pulse({ pulsing = true, ...props }: HTMLAttributes<HTMLSpanElement> & { pulsing?: boolean }) {
  const ref = useRef<HTMLSpanElement>(null);
  useSteppedMotion(ref, pulse, pulsing);
  return <span ref={ref} {...props} />;
}

// A turning loader icon.
export function Spinner({ icon: Icon = LoaderCircle, ...props }: LucideProps & { icon?: LucideIcon }) {
  const ref = useRef<SVGSVGElement>(null);
  useSteppedMotion(ref, spin);
  return <Icon ref={ref} {...props} />;
}
