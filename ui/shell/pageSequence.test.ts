import { describe, expect, it } from "vitest";
import { initialSequence, nextSequence, type PageEvent, type PageSequence } from "./pageSequence";
import type { NavId } from "./shellSlice";

// Each step: the page asked for, and the animation that ended (if any).
type Step = { nav: NavId; event?: "editorHidden" | "otherLeft" };

function run(start: NavId, steps: Step[]): PageSequence {
  let state = initialSequence(start);
  let nav = start;
  for (const step of steps) {
    if (step.nav !== nav) {
      nav = step.nav;
      state = nextSequence(state, { type: "nav", nav }, nav);
    }
    if (step.event) state = nextSequence(state, { type: step.event } as PageEvent, nav);
  }
  return state;
}

describe("the page sequence", () => {
  it.each<[string, NavId, Step[], PageSequence]>([
    ["starts on the editor", "editor", [], { editor: "shown", other: null, visit: 1 }],
    ["fades the editor before another page comes", "editor", [{ nav: "stress" }], { editor: "leaving", other: null, visit: 1 }],
    [
      "brings the other page once the editor is hidden",
      "editor",
      [{ nav: "stress" }, { nav: "stress", event: "editorHidden" }],
      { editor: "hidden", other: "stress", visit: 1 },
    ],
    [
      "lets the other page leave before the editor comes back, as a new visit",
      "editor",
      [{ nav: "stress" }, { nav: "stress", event: "editorHidden" }, { nav: "editor" }],
      { editor: "hidden", other: null, visit: 1 },
    ],
    [
      "shows the editor again when the other page has left",
      "editor",
      [{ nav: "stress" }, { nav: "stress", event: "editorHidden" }, { nav: "editor" }, { nav: "editor", event: "otherLeft" }],
      { editor: "shown", other: null, visit: 2 },
    ],
    [
      "turns a leaving editor back without a new visit",
      "editor",
      [{ nav: "stress" }, { nav: "editor" }],
      { editor: "shown", other: null, visit: 1 },
    ],
    [
      "goes from page to page while the editor stays hidden",
      "editor",
      [{ nav: "stress" }, { nav: "stress", event: "editorHidden" }, { nav: "problems" }, { nav: "problems", event: "otherLeft" }],
      { editor: "hidden", other: "problems", visit: 1 },
    ],
    [
      "brings the page asked for last when the editor has faded",
      "editor",
      [{ nav: "stress" }, { nav: "ai" }, { nav: "ai", event: "editorHidden" }],
      { editor: "hidden", other: "ai", visit: 1 },
    ],
    ["starts on another page with no editor yet", "problems", [], { editor: "hidden", other: "problems", visit: 0 }],
    [
      "shows the editor for the first time after that page",
      "problems",
      [{ nav: "editor" }, { nav: "editor", event: "otherLeft" }],
      { editor: "shown", other: null, visit: 1 },
    ],
  ])("%s", (_, start, steps, expected) => {
    expect(run(start, steps)).toStrictEqual(expected);
  });
});
