import type { KeyboardEvent } from "react";

// A clickable element that is no button of its own: Tab reaches it, and Enter
// or Space work as a click. Keys meant for a control inside it stay that control's.
export function activateProps(activate: () => void) {
  return {
    tabIndex: 0,
    onClick: activate,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.target !== event.currentTarget) return;
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      activate();
    },
  };
}
