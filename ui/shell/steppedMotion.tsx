import { useEffect, useRef, type HTMLAttributes, type RefObject } from "react";
import { LoaderCircle, type LucideIcon, type LucideProps } from "lucide-react";

// Endless motion (a pulsing dot, a spinner, the welcome tile's float) moves in
// steps from a timer rather than at every frame: drawn on the CPU, every frame
// costs the window some milliseconds of a core, whatever it changes, so a 6 px
// dot pulsing at 60 frames a second costs a quarter of a core. A pulse or a
// spinner steps once a second, on one beat that every mark shares and that the
// contest's countdown keeps too: all of them together cost one frame a second.
// Under the system's reduced-motion wish the marks stand still.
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

// The usual pulse: full, half faded at mid-cycle, full again, every 2 s; on
// the beat it stands full and half by turns.
export const pulseCycleMs = 2000;
export const pulseAt = (ms: number) => along([1, 0.5, 1], (ms % pulseCycleMs) / pulseCycleMs);

// A spinner: a quarter turn each beat, a turn in 4 s.
export const spinCycleMs = 4000;
export const spinAt = (ms: number) => ((ms % spinCycleMs) / spinCycleMs) * 360;

export const beatMs = 1000;

// A fading mark stops just short of full opacity while it moves: each step
// from or to full opacity makes WebKit repaint the whole area of the page
// around the mark (the editor's column, a hundred times the dot), where a
// step between two partial opacities repaints the mark alone.
export const pulseFull = 0.999;

export const pulse: SteppedMotion = {
  stepMs: beatMs,
  at: (element, ms) => {
    element.style.willChange = "opacity";
    element.style.opacity = Math.min(pulseAt(ms), pulseFull).toFixed(3);
  },
  clear: (element) => {
    element.style.willChange = "";
    element.style.opacity = "";
  },
};

export const spin: SteppedMotion = {
  stepMs: beatMs,
  at: (element, ms) => {
    element.style.willChange = "rotate";
    element.style.rotate = `${spinAt(ms).toFixed(1)}deg`;
  },
  clear: (element) => {
    element.style.willChange = "";
    element.style.rotate = "";
  },
};

// One member of a clock: a mark, which stands still under the reduced-motion
// wish, or a ticker (a countdown), which never does.
interface Member {
  moves: boolean;
  tick: () => void;
  // A mark goes back to its resting place.
  rest?: () => void;
}

// The members that step alike, and their one timer.
interface Clock {
  members: Set<Member>;
  timer: ReturnType<typeof setInterval> | null;
}

const clocks = new Map<number, Clock>();
let wish: MediaQueryList | null = null;
// The wish as the marks last followed it.
let followed = false;

const awake = (member: Member) => !member.moves || !wish?.matches;

// Runs the clock while a member of it wants its steps, and only then.
function keep(clock: Clock, stepMs: number) {
  const wanted = [...clock.members].some(awake);
  if (!wanted && clock.timer !== null) {
    clearInterval(clock.timer);
    clock.timer = null;
  } else if (wanted && clock.timer === null) {
    clock.timer = setInterval(() => {
      // The wish's change event comes with the page's next frame, and a page
      // whose marks have stopped may draw none: the step reads the wish itself,
      // so a mark caught between two steps still comes to rest.
      if ((wish?.matches ?? false) !== followed) follow();
      for (const member of clock.members) if (awake(member)) member.tick();
    }, stepMs);
  }
}

// Puts every mark back at rest when the wish for reduced motion comes, and
// starts them afresh when it goes; tickers keep their time.
function follow() {
  followed = wish?.matches ?? false;
  for (const [stepMs, clock] of clocks) {
    for (const member of clock.members) member.rest?.();
    keep(clock, stepMs);
  }
}

// A member joins its clock; `fromNow` starts the clock's steps afresh at this
// moment, so the member's first tick comes one whole step later.
function join(member: Member, stepMs: number, fromNow = false): () => void {
  if (clocks.size === 0 && typeof window.matchMedia === "function") {
    wish = window.matchMedia("(prefers-reduced-motion: reduce)");
    followed = wish.matches;
    wish.addEventListener("change", follow);
  }
  let clock = clocks.get(stepMs);
  if (!clock) {
    clock = { members: new Set(), timer: null };
    clocks.set(stepMs, clock);
  }
  if (fromNow && clock.timer !== null) {
    clearInterval(clock.timer);
    clock.timer = null;
  }
  clock.members.add(member);
  keep(clock, stepMs);
  const joined = clock;
  return () => {
    joined.members.delete(member);
    keep(joined, stepMs);
    if (joined.members.size > 0) return;
    clocks.delete(stepMs);
    if (clocks.size > 0) return;
    wish?.removeEventListener("change", follow);
    wish = null;
  };
}

// Calls `tick` once a second from now on, on the marks' beat, until the
// returned stop is called.
export function onBeat(tick: () => void): () => void {
  return join({ moves: false, tick }, beatMs, true);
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
    // Counted in its own steps, a mark shows each step of its motion whenever it joined the beat.
    let steps = 0;
    const rest = () => {
      steps = 0;
      motion.at(target, 0);
    };
    rest();
    const leave = join(
      {
        moves: true,
        tick: () => motion.at(target, ++steps * motion.stepMs),
        rest,
      },
      motion.stepMs,
    );
    return () => {
      leave();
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
