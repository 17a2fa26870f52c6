import { afterEach, describe, expect, it } from "vitest";
import { mountView } from "../editor/testMount";
import { MarkdownText } from "./LazyMarkdownText";

let view: ReturnType<typeof mountView> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

describe("MarkdownText of its own chunk", () => {
  it("holds an empty box of the same class until the stack lands, then typesets the text", async () => {
    view = mountView(<MarkdownText text={"令 $x^2$ 为平方。"} className="text-xs" />);
    const box = view.host.firstElementChild!;
    expect(box.className).toBe("markdown-body text-xs");
    expect(box.textContent).toBe("");
    await view.until(() => view!.host.querySelector(".katex") !== null);
    expect(view.host.querySelector(".markdown-body.text-xs p")!.textContent).toContain("为平方。");
  });
});
