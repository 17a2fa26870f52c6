import { describe, expect, it } from "vitest";
import { editorColumnOf } from "./displayColumn";

// Display columns as g++ 12 reports them for the token after each line's prefix.
describe("editorColumnOf", () => {
  it.each([
    ["ASCII", "  int x = yyy;", 11, 11],
    ["CJK, two columns each", '  const char* s = "中文中文"; yyy;', 31, 27],
    ["a leading tab", "\tqqq;", 9, 2],
    ["tabs to the next multiple of 8", "\t\tab\tcd;", 17, 3],
    ["a tab after text", "ab\tcd;", 9, 4],
    ["an emoji: two columns, two units", '  const char* e = "😀"; zzz;', 25, 25],
    ["a combining mark takes no column", '  const char* c = "e\u0301"; www;', 24, 25],
    ["Hangul syllables", '  const char* k = "한글"; vvv;', 27, 25],
    ["fullwidth forms", "ＡＢ x", 6, 4],
    ["inside a wide character", "中x", 2, 1],
    ["inside a tab", "\tx", 5, 1],
    ["one past the end", "ab;", 4, 4],
    ["past the end after a wide character", "中;", 6, 5],
    ["the first column of an empty line", "", 1, 1],
  ])("%s", (_name, line, display, expected) => {
    expect(editorColumnOf(line, display)).toBe(expected);
  });
});
