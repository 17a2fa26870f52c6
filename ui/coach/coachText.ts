import type { ChatMessage, Problem } from "../shell/records";

export const greeting = [
  "👋 你好！我是你的 **AI 竞赛教练**。我可以为你提供：",
  "",
  "- 💡 **算法与数据结构思路指引**（可选择无剧透提示）",
  "- ⏱️ **时空复杂度精细化分析**（$\\mathcal{O}(N \\log N)$、常数优化）",
  "- 🐞 **边界特判与死循环 Bug 排查**",
  "- 📚 **经典题型与模板代码解读**",
  "",
  "请在下方输入你的问题，或直接点击预置快捷提示词！",
].join("\n");

export const resetLine = "对话已重置。请问有什么算法问题需要探讨？";

export const systemPrompt = [
  "You are an expert algorithm coach for informatics competitions (NOIP, NOI, ICPC, Codeforces) and a C++ performance mentor.",
  "Give precise, helpful and concise advice; write mathematical formulas in LaTeX, with single dollar signs around inline formulas ($...$) and double dollar signs around display formulas ($$...$$).",
  "Write code in clean Markdown code blocks with language identifiers; when the user asks for hints, do not give complete solution code upfront, but guide the user's algorithmic thinking step by step.",
].join("\n");

export const errorAdvice = "请前往「设置」检查你的 AI API Key 和 Base URL 是否有效。";

export interface QuickPrompt {
  label: string;
  prompt: string;
}

export function quickPrompts(activeProblem: Problem | null, activeCode: string): QuickPrompt[] {
  const id = activeProblem?.id || "P1001";
  const title = activeProblem?.title || "A+B";
  return [
    {
      label: "分析当前题目思路（防剧透）",
      prompt: `请针对当前题目 ${id} (${title})，给出分阶段算法思路提示（不要直接提供完整 AC 代码）：`,
    },
    {
      label: "检查当前代码边界与潜在 Bug",
      prompt: `请帮我审查以下 C++ 代码在竞赛场景下可能存在的边界溢出、死循环或未特判 Bug：\n\`\`\`cpp\n${activeCode}\n\`\`\``,
    },
    {
      label: "优化常数与时间复杂度",
      prompt: "请分析当前题目的时间复杂度瓶颈，并给出 C++ 快速 IO 与数据结构常数优化建议。",
    },
  ];
}

// Only typed questions carry the problem in front; quick prompts name it themselves.
export function typedQuestion(text: string, activeProblem: Problem | null): string {
  const trimmed = text.trim();
  return activeProblem ? `【当前题目上下文: ${activeProblem.id} - ${activeProblem.title}】\n\n${trimmed}` : trimmed;
}

export function requestMessages(conversation: ChatMessage[]): ChatMessage[] {
  return [{ role: "system", content: systemPrompt }, ...conversation];
}

export function errorAnswer(rejection: unknown): string {
  const message =
    typeof rejection === "object" && rejection !== null && "message" in rejection ? String(rejection.message) : "";
  return `❌ 请求出错: ${message !== "" ? message : String(rejection)}\n\n${errorAdvice}`;
}

export function isLocked(contestEndTime: number | null, now: number): boolean {
  return contestEndTime !== null && now < contestEndTime;
}
