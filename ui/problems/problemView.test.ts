import { describe, expect, it } from "vitest";
import { bankFilter, difficultyColour, judgeBadge, judgePageUrl, memoryMb } from "./problemView";
import { problem } from "./testProblem";

describe("card colours", () => {
  const difficulties: [string, string][] = [
    ["入门", "#34c759"],
    ["普及-", "#ff9f0a"],
    ["普及/提高-", "#ff9f0a"],
    ["普及+/提高", "#ff9f0a"],
    ["提高+/省选-", "#ff6b22"],
    ["省选/NOI-", "#af52de"],
    ["NOI/NOI+/CTSC", "#ff453a"],
    ["暂无评定", "#34c759"],
  ];
  it.each(difficulties)("difficulty %s is %s", (difficulty, colour) => expect(difficultyColour(difficulty)).toBe(colour));

  const judges: [string, string, string][] = [
    ["Luogu", "rgba(115, 186, 75, 0.15)", "#73ba4b"],
    ["Codeforces", "rgba(125, 174, 212, 0.15)", "#7daed4"],
    ["AtCoder", "rgba(181, 120, 80, 0.15)", "#b57850"],
    ["luogu", "rgba(86, 182, 194, 0.15)", "#56b6c2"],
    ["constructor", "rgba(86, 182, 194, 0.15)", "#56b6c2"],
  ];
  it.each(judges)("judge %s has %s on %s", (oj, background, color) =>
    expect(judgeBadge(oj)).toStrictEqual({ background, color }),
  );
});

describe("limits and addresses", () => {
  it.each([
    [128000, "125"],
    [262144, "256"],
    [125000, "122.0703125"],
  ])("%d KB shows %s", (kb, shown) => expect(memoryMb({ memoryLimitKb: kb })).toBe(shown));

  it("builds the judge page from the id", () => expect(judgePageUrl("P1001")).toBe("https://www.luogu.com.cn/problem/P1001"));
});

describe("bank filter", () => {
  const list = [problem("P1", { title: "Sum", tags: ["DP"], difficulty: "普及-" }), problem("P2", { difficulty: "入门" })];
  it("shows everything with the initial filter, in order", () => expect(bankFilter(list, "", "全部")).toStrictEqual(list));
  it("matches id, title or tag in any case, and the difficulty by containment", () => {
    expect(bankFilter(list, "dp", "全部").map((p) => p.id)).toStrictEqual(["P1"]);
    expect(bankFilter(list, "SUM", "全部").map((p) => p.id)).toStrictEqual(["P1"]);
    expect(bankFilter(list, "  ", "普及").map((p) => p.id)).toStrictEqual(["P1"]);
  });
});
