import { describe, expect, it } from "vitest";
import { errorAnswer, greeting, isLocked, quickPrompts, requestMessages, systemPrompt, typedQuestion } from "./coachText";
import { problem } from "../problems/testProblem";

describe("coach texts", () => {
  it("greets in eight lines with the second and seventh empty", () => {
    const lines = greeting.split("\n");
    expect(lines).toHaveLength(8);
    expect(lines[1]).toBe("");
    expect(lines[6]).toBe("");
    expect(lines[3]).toBe("- ⏱️ **时空复杂度精细化分析**（$\\mathcal{O}(N \\log N)$、常数优化）");
  });

  it("puts the three-line system prompt first", () => {
    expect(systemPrompt.split("\n")).toHaveLength(3);
    const sent = requestMessages([{ role: "user", content: "q" }]);
    expect(sent).toStrictEqual([
      { role: "system", content: systemPrompt },
      { role: "user", content: "q" },
    ]);
  });

  it("names P1001 and A+B and an empty code block without a problem or a tab", () => {
    const [first, second] = quickPrompts(null, "");
    expect(first.prompt).toBe("请针对当前题目 P1001 (A+B)，给出分阶段算法思路提示（不要直接提供完整 AC 代码）：");
    expect(second.prompt).toBe("请帮我审查以下 C++ 代码在竞赛场景下可能存在的边界溢出、死循环或未特判 Bug：\n```cpp\n\n```");
  });

  it("names the active problem and code", () => {
    const [first, second] = quickPrompts(problem("P1002", { title: "过河卒" }), "int x;");
    expect(first.prompt).toContain("P1002 (过河卒)");
    expect(second.prompt.endsWith("```cpp\nint x;\n```")).toBe(true);
  });

  it("prefixes a typed question with the active problem only", () => {
    expect(typedQuestion("  why?  ", problem("P1", { title: "T" }))).toBe("【当前题目上下文: P1 - T】\n\nwhy?");
    expect(typedQuestion("  why?  ", null)).toBe("why?");
  });

  it.each([
    ["a text", "API error: 401", "API error: 401"],
    ["an error with a message", new Error("boom"), "boom"],
    ["an object with an empty message", { message: "" }, "[object Object]"],
  ])("shows %s verbatim after the error mark", (_name, rejection, shown) => {
    expect(errorAnswer(rejection)).toBe(`❌ 请求出错: ${shown}\n\n请前往「设置」检查你的 AI API Key 和 Base URL 是否有效。`);
  });

  it("is locked only before the contest's end", () => {
    expect(isLocked(null, 5)).toBe(false);
    expect(isLocked(10, 5)).toBe(true);
    expect(isLocked(10, 10)).toBe(false);
  });
});
