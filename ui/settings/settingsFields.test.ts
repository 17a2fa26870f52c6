import { describe, expect, it } from "vitest";
import { editFontSizeField, flagsOf, flagsText, leaveFontSizeField, stepFontSize } from "./settingsFields";
import { clockParts, isContestRunning, isUrgent } from "./contest";

describe("font size field", () => {
  it.each([
    ["", "", null],
    ["8", "8", null],
    ["1", "1", null],
    ["1a2", "12", 12],
    ["4", "4", null],
    ["40", "40", null],
    ["10", "10", 10],
    ["36", "36", 36],
    ["37", "37", null],
    [" 2-0px", "20", 20],
  ])("an edit to %j shows %j and writes %j", (typed, text, write) => {
    expect(editFontSizeField(typed)).toStrictEqual({ text, write });
  });

  it.each([
    ["", "14", 14],
    ["8", "14", 14],
    ["12", "12", null],
    ["40", "40", null],
  ])("leaving it at %j shows %j and sets the page's size to %j", (text, shown, draftSize) => {
    expect(leaveFontSizeField(text)).toStrictEqual({ text: shown, draftSize });
  });

  it.each([
    ["10", 14, -1, 10],
    ["36", 14, 1, 36],
    ["", 20, 1, 21],
    ["0", 0, -1, 13],
    ["40", 14, -1, 36],
    ["12", 20, 1, 13],
  ] as const)("stepping from field %j with size %i by %i gives %i", (field, size, delta, expected) => {
    expect(stepFontSize(field, size, delta)).toBe(expected);
  });
});

describe("flags field", () => {
  it.each([
    ["-O2  -Wall", ["-O2", "-Wall"], "-O2 -Wall"],
    ["-O2 ", ["-O2"], "-O2"],
    [" -O2", ["-O2"], "-O2"],
    ["-O2-Wall", ["-O2-Wall"], "-O2-Wall"],
    ["", [], ""],
  ])("%j is stored as %j and shown as %j", (typed, stored, shown) => {
    expect(flagsOf(typed)).toStrictEqual(stored);
    expect(flagsText(flagsOf(typed))).toBe(shown);
  });
});

describe("contest clock", () => {
  it.each([
    [5_400_000, ["01", "30", "00"]],
    [5_399_001, ["01", "29", "59"]],
    [899_000, ["00", "14", "59"]],
    [18_000_000, ["05", "00", "00"]],
    [999, ["00", "00", "00"]],
    [360_000_000, ["100", "00", "00"]],
  ])("%i ms left reads %j", (ms, parts) => {
    expect(clockParts(ms)).toStrictEqual(parts);
  });

  it("turns urgent below fifteen minutes and runs only before its end", () => {
    expect([isUrgent(900_000), isUrgent(899_999)]).toStrictEqual([false, true]);
    expect([isContestRunning(null, 5), isContestRunning(10, 9), isContestRunning(10, 10)]).toStrictEqual([false, true, false]);
  });
});
