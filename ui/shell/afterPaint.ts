import { createElement, lazy, type ComponentType } from "react";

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

export type LoadableView = ComponentType & { ready: () => boolean; load: () => Promise<void> };

// A view of its own chunk that can be loaded before it is shown. The shell
// switches to it only once it is here, so an animated page never holds a view
// that is still loading when the user moves on.
export function loadableView(load: () => Promise<ComponentType>): LoadableView {
  let loaded: ComponentType | null = null;
  let pending: Promise<void> | null = null;
  const ensure = () => (pending ??= load().then((view) => void (loaded = view)));
  const View = () => {
    if (!loaded) throw ensure();
    return createElement(loaded);
  };
  return Object.assign(View, { ready: () => loaded !== null, load: ensure });
}
