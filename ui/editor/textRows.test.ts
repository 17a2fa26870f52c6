import { describe, expect, it } from "vitest";
import { isLargeText, largeTextChars, largeTextLines, textRowsOf } from "./textRows";

const rowsOf = (text: string, width?: number) => {
  const rows = textRowsOf(text, width);
  return Array.from({ length: rows.count }, (_, i) => rows.row(i));
};

describe("textRowsOf", () => {
  it.each([
    ["one line", "abc", ["abc"]],
    ["line feeds, a final one giving an empty last row", "a\nbb\n", ["a", "bb", ""]],
    ["a carriage return before the feed is not shown", "a\r\nb\r\n", ["a", "b", ""]],
    ["empty text", "", [""]],
    ["a long line cut into rows", "abcdefgh\nxy", ["abc", "def", "gh", "xy"]],
    ["never inside a surrogate pair", "ab😀cd", ["ab", "😀c", "d"]],
  ])("%s", (_name, text, expected) => {
    expect(rowsOf(text, 3)).toStrictEqual(expected);
  });

  it("keeps every character of a large output, and knows its widest row", () => {
    const text = Array.from({ length: 100_000 }, (_, i) => String(i)).join("\n");
    const rows = textRowsOf(text);
    expect(rows.count).toBe(100_000);
    expect(rows.row(99_999)).toBe("99999");
    expect(rows.widest).toBe(5);
    expect(Array.from({ length: rows.count }, (_, i) => rows.row(i)).join("\n")).toBe(text);
  });
});

describe("isLargeText", () => {
  it.each([
    ["a short text", "1 2\n3 4\n", false],
    ["just at the length limit", "x".repeat(largeTextChars), false],
    ["past the length limit", "x".repeat(largeTextChars + 1), true],
    ["many short lines", "1\n".repeat(largeTextLines + 1), true],
    ["just at the line limit", "1\n".repeat(largeTextLines), false],
  ])("%s", (_name, text, expected) => {
    expect(isLargeText(text)).toBe(expected);
  });
});
