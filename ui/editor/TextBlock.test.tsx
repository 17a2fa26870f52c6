import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { TextBlock } from "./TextBlock";
import { mountView } from "./testMount";

let view: ReturnType<typeof mountView> | null = null;
afterEach(() => view?.unmount());

const show = (text: string) => {
  view = mountView(<TextBlock text={text} testId="block" className="overflow-auto" />);
  return view.one("block")!;
};

// A copy as the page gets it, with the data the handlers put on the clipboard.
function copy(): string | undefined {
  const data = new Map<string, string>();
  const event = Object.assign(new Event("copy", { bubbles: true, cancelable: true }), {
    clipboardData: { setData: (type: string, value: string) => void data.set(type, value) },
  });
  act(() => void document.dispatchEvent(event));
  return data.get("text/plain");
}

describe("TextBlock", () => {
  it("shows a small text whole in its block", () => {
    const block = show("3\n4\n");
    expect(block.tagName).toBe("PRE");
    expect(block.textContent).toBe("3\n4\n");
  });

  it("lays out only the first rows of a large text, and Ctrl+A then a copy takes all of it", () => {
    const text = Array.from({ length: 500_000 }, (_, i) => String(i).padStart(9, "0")).join("\n");
    const block = show(text);
    expect(block.dataset.rows).toBe("500000");
    const rows = view!.one("block-rows")!.children;
    expect(rows.length).toBeLessThan(100);
    expect(rows[0].textContent).toBe("000000000");
    expect(copy()).toBeUndefined();

    act(() => void block.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true })));
    expect(copy()).toBe(text);
    act(() => void block.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(copy()).toBeUndefined();
  });
});
