import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// A view mounted into the test document, with the few DOM steps the view tests take.
export function mountView(view: ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root: Root = createRoot(host);
  act(() => root.render(view));
  const fire = (el: Element, event: Event) => act(() => void el.dispatchEvent(event));
  return {
    host,
    one: (testId: string) => host.querySelector(`[data-testid="${testId}"]`) as HTMLElement | null,
    all: (testId: string) => [...host.querySelectorAll(`[data-testid="${testId}"]`)] as HTMLElement[],
    fire,
    click: (el: Element) => fire(el, new MouseEvent("click", { bubbles: true })),
    // React listens for input events and reads the value through the element's own setter.
    type: (field: HTMLInputElement | HTMLTextAreaElement, text: string) =>
      act(() => {
        const proto = field instanceof HTMLInputElement ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
        Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }),
    // Lets time pass, a little at a time, until the check holds (a view of its own chunk has landed).
    until: async (check: () => boolean) => {
      for (let i = 0; i < 200 && !check(); ++i) await act(() => new Promise<void>((resolve) => setTimeout(resolve, 10)));
      if (!check()) throw new Error("the view did not arrive");
    },
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}
