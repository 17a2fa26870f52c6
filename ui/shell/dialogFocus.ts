import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";

const tabbable = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(",");

// A control that is laid out but hidden (display none, a closed fold) is skipped by Tab, so it is no end of the cycle.
function shown(element: HTMLElement): boolean {
  return typeof element.checkVisibility === "function" ? element.checkVisibility() : true;
}

export function tabbableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(tabbable)].filter(shown);
}

// Whether a modal dialog (or the first-run wizard) covers the page.
export function modalOpen(doc: Document): boolean {
  return doc.querySelector('[aria-modal="true"]') !== null;
}

// Moves the focus around the dialog's ends; answers whether it did.
export function keepTabInside(root: HTMLElement, event: Pick<KeyboardEvent, "key" | "shiftKey">, active: Element | null): boolean {
  if (event.key !== "Tab") return false;
  const inside = tabbableIn(root);
  if (inside.length === 0) {
    root.focus();
    return true;
  }
  const first = inside[0];
  const last = inside[inside.length - 1];
  const within = active !== null && root.contains(active);
  if (event.shiftKey && (!within || active === first || active === root)) {
    last.focus();
    return true;
  }
  if (!event.shiftKey && (!within || active === last)) {
    first.focus();
    return true;
  }
  return false;
}

// A modal dialog takes the focus when it opens (unless a field of it took it
// already), keeps Tab inside while open, and gives the focus back to what had
// it before once it closes. Told so, it hands the focus on to its first control.
export function useDialogFocus<T extends HTMLElement>({ firstControl = false } = {}) {
  const ref = useRef<T>(null);
  // Read while the dialog is first drawn, before a field of it takes the focus.
  const [opener] = useState(() => (typeof document === "undefined" ? null : document.activeElement));

  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    if (!root.contains(document.activeElement))
      ((firstControl ? tabbableIn(root)[0] : undefined) ?? root).focus({ preventScroll: true });
    // Tab pressed while the focus sits outside (after a click on the overlay) comes back in.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || root.contains(document.activeElement)) return;
      if (keepTabInside(root, event, document.activeElement)) event.preventDefault();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      // Unless something else (a dialog opened meanwhile) has taken the focus since.
      const now = document.activeElement;
      const free = now === null || now === document.body || root.contains(now);
      if (free && opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [opener]);

  const onKeyDown = (event: ReactKeyboardEvent<T>) => {
    if (ref.current && keepTabInside(ref.current, event, document.activeElement)) event.preventDefault();
  };

  return { ref, tabIndex: -1, "aria-modal": true as const, role: "dialog" as const, onKeyDown };
}
