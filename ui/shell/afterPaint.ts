import { lazy, type ComponentType } from "react";

let painted: Promise<void> | null = null;

// Resolves once the page has shown its first frame, so that large chunks start
// loading only after the shell is on screen. A hidden page gets no frames, so
// it does not wait for one.
export function afterFirstPaint(): Promise<void> {
  painted ??= new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function" || document.visibilityState === "hidden") setTimeout(resolve, 0);
    else requestAnimationFrame(() => setTimeout(resolve, 0));
  });
  return painted;
}

// A component of its own chunk, fetched the first time it is rendered.
export function lazyNamed<P extends object>(load: () => Promise<ComponentType<P>>, waitForPaint = false) {
  return lazy(async () => {
    if (waitForPaint) await afterFirstPaint();
    return { default: await load() };
  });
}
