import { createElement, type ComponentType } from "react";

let painted: Promise<void> | null = null;

// Resolves once the page has shown its first frame, so that large chunks start
// loading only after the shell is on screen. A hidden page gets no frames, so
// it does not wait for one.
export function afterFirstPaint(): Promise<void> {
  painted ??= new Promise((resolve) => {
    const hidden = () => document.visibilityState === "hidden";
    if (typeof requestAnimationFrame !== "function" || hidden()) {
      setTimeout(resolve, 0);
      return;
    }
    // The page's root stays empty until the shell's first render has committed,
    // and a frame before that paints nothing; the wait is for the frame after it.
    const root = document.getElementById("root");
    const frame = () => {
      if (root && !root.hasChildNodes() && !hidden()) requestAnimationFrame(frame);
      else setTimeout(resolve, 0);
    };
    requestAnimationFrame(frame);
  });
  return painted;
}

export type LazyComponent<P extends object> = ComponentType<P> & {
  ready: () => boolean;
  failed: () => boolean;
  load: () => Promise<void>;
};

// A component of its own chunk, fetched the first time it is rendered (it
// suspends until then) or asked for with `load`; `ready` tells whether it is
// here, so a caller can wait for it before showing it. A failed fetch is
// thrown to the nearest error boundary until `load` is called again, which
// fetches anew: a failure is never kept as the answer.
export function lazyNamed<P extends object>(
  load: () => Promise<ComponentType<P>>,
  waitForPaint = false,
): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let failure: { error: unknown } | null = null;
  let pending: Promise<void> | null = null;
  const ensure = (): Promise<void> => {
    if (loaded) return Promise.resolve();
    if (pending) return pending;
    const attempt = (async () => {
      try {
        if (waitForPaint) await afterFirstPaint();
        loaded = await load();
      } catch (error) {
        failure = { error };
      }
    })();
    pending = attempt;
    void attempt.then(() => {
      if (pending === attempt) pending = null;
    });
    return attempt;
  };
  const View = (props: P) => {
    if (loaded) return createElement(loaded, props);
    // Kept until the next `load`, so React's own second render after an error
    // does not start a fetch of its own.
    if (failure) throw failure.error;
    throw ensure();
  };
  return Object.assign(View, {
    ready: () => loaded !== null,
    failed: () => failure !== null,
    load: () => {
      failure = null;
      return ensure();
    },
  });
}
