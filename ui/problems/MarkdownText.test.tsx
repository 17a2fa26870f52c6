import { afterEach, describe, expect, it } from "vitest";
import { mountView } from "../editor/testMount";
import { MarkdownText } from "./MarkdownText";

let view: ReturnType<typeof mountView> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const render = (text: string) => {
  view = mountView(<MarkdownText text={text} />);
  return view.host;
};

describe("MarkdownText", () => {
  it("typesets inline and display math", () => {
    const host = render("令 $x^2$ 为平方。\n\n$$\n\\frac{a}{b}\n$$\n");
    expect(host.querySelectorAll(".katex")).toHaveLength(2);
    expect(host.querySelectorAll(".katex-display")).toHaveLength(1);
  });

  it.each([
    ["a one-line formula as its own paragraph", "前文\n\n$$\\sum_{i=1}^n i$$\n\n后文", 1, 0],
    ["a one-line formula inside a sentence", "由 $$a^2+b^2=c^2$$ 可知", 1, 0],
    ["one of each kind on a line", "令 $x$ 与 $$y$$ 相等", 1, 1],
  ])("typesets double dollars as display math: %s", (_, text, display, inline) => {
    const host = render(text);
    expect(host.querySelectorAll(".katex-display")).toHaveLength(display);
    expect(host.querySelectorAll(".katex")).toHaveLength(display + inline);
  });

  it("draws a one-line display formula of its own as the fenced form draws it", () => {
    const oneLine = render("$$\\frac{a}{b}$$").innerHTML;
    view!.unmount();
    expect(render("$$\n\\frac{a}{b}\n$$").innerHTML).toBe(oneLine);
  });

  it("shows raw HTML as text", () => {
    const host = render('<script>alert(1)</script>\n\n<img src="x" onerror="alert(2)">');
    expect(host.querySelector("script")).toBeNull();
    expect(host.querySelector("img")).toBeNull();
    expect(host.textContent).toContain("<script>alert(1)</script>");
    expect(host.textContent).toContain('<img src="x" onerror="alert(2)">');
  });

  it.each([
    ["javascript:alert(1)", ""],
    ["data:text/html,hi", ""],
    ["vbscript:x", ""],
    ["https://www.luogu.com.cn/problem/P1001", "https://www.luogu.com.cn/problem/P1001"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["/relative/page", "/relative/page"],
  ])("link %s keeps the address %j", (address, kept) => {
    const host = render(`[go](${address})`);
    expect(host.querySelector("a")!.getAttribute("href")).toBe(kept);
  });

  it("empties an unsafe image address too", () => {
    const host = render("![pic](javascript:alert(1))");
    expect(host.querySelector("img")!.getAttribute("src")).toBe("");
  });

  it("shows a formula the math renderer cannot typeset as its error and renders the rest", () => {
    const host = render("前文 $\\frac{1}{$ 后文");
    expect(host.textContent).toContain("前文");
    expect(host.textContent).toContain("后文");
    expect(host.querySelector(".katex-error, .katex")).not.toBeNull();
  });
});
