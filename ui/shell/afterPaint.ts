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
  load: () => Promise<void>;
};

// A component of its own chunk, fetched the first time it is rendered (it
// suspends until then) or asked for with `load`; `ready` tells whether it is
// here, so a caller can wait for it before showing it.
export function lazyNamed<P extends object>(
  load: () => Promise<ComponentType<P>>,
  waitForPaint = false,
): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let failed: { error: unknown } | null = null;
  let pending: Promise<void> | null = null;
  const ensure = () =>
    (pending ??= (async () => {
      if (waitForPaint) await afterFirstPaint();
      loaded = await load();
    })().catch((error: unknown) => void (failed = { error })));
  const View = (props: P) => {
    if (failed) throw failed.error;
    if (!loaded) throw ensure();
    return createElement(loaded, props);
  };
  return Object.assign(View, { ready: () => loaded !== null, load: ensure });
}
