import { useCallback, useEffect, useRef, useState } from "react";
import type { NavId } from "./shellSlice";

// The editor page stays mounted once it has been shown, so a return finds its
// code editor and models as they were: it is faded out and hidden rather than
// removed. The other pages come and go one at a time after it, as before.
export type EditorLayer = "shown" | "leaving" | "hidden";

export interface PageSequence {
  editor: EditorLayer;
  // The page other than the editor that is in the page area, or null.
  other: NavId | null;
  // Counts the editor page's showings, the first one included.
  visit: number;
}

export type PageEvent = { type: "nav"; nav: NavId } | { type: "editorHidden" } | { type: "otherLeft" };

export function initialSequence(nav: NavId): PageSequence {
  return nav === "editor" ? { editor: "shown", other: null, visit: 1 } : { editor: "hidden", other: nav, visit: 0 };
}

// One page's leave finishes before the next one's enter starts: the editor
// fades out before another page comes in, and another page leaves before the
// editor fades in.
export function nextSequence(state: PageSequence, event: PageEvent, nav: NavId): PageSequence {
  const show = (s: PageSequence): PageSequence => ({ ...s, editor: "shown", visit: s.visit + 1 });
  switch (event.type) {
    case "nav":
      if (event.nav === "editor") {
        if (state.editor === "leaving") return { ...state, editor: "shown" };
        if (state.other === null && state.editor === "hidden") return show(state);
        return { ...state, other: null };
      }
      if (state.editor === "shown") return { ...state, editor: "leaving" };
      if (state.editor === "leaving") return state;
      return { ...state, other: event.nav };
    case "editorHidden":
      if (state.editor !== "leaving") return state;
      return { ...state, editor: "hidden", other: nav === "editor" ? null : nav };
    case "otherLeft":
      return nav === "editor" && state.other === null && state.editor === "hidden" ? show(state) : state;
  }
}

export function usePageSequence(nav: NavId) {
  const [state, setState] = useState(() => initialSequence(nav));
  // Animation callbacks may come from an earlier render: they read the page now asked for.
  const current = useRef(nav);
  current.current = nav;
  useEffect(() => setState((s) => nextSequence(s, { type: "nav", nav }, nav)), [nav]);
  const editorHidden = useCallback(() => setState((s) => nextSequence(s, { type: "editorHidden" }, current.current)), []);
  const otherLeft = useCallback(() => setState((s) => nextSequence(s, { type: "otherLeft" }, current.current)), []);
  return { ...state, editorHidden, otherLeft };
}
