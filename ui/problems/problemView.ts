import type { Problem } from "../shell/records";

// The judge's web host, fixed in the program rather than a user setting.
export const judgeHost = "www.luogu.com.cn";

export function judgePageUrl(problemId: string): string {
  return `https://${judgeHost}/problem/${problemId}`;
}

const difficultyColours: [string, string][] = [
  ["入门", "#34c759"],
  ["普及", "#ff9f0a"],
  ["提高", "#ff6b22"],
  ["省选", "#af52de"],
  ["NOI", "#ff453a"],
];

export function difficultyColour(difficulty: string): string {
  return difficultyColours.find(([part]) => difficulty.includes(part))?.[1] ?? "#34c759";
}

const judgeBadges: Record<string, { background: string; color: string }> = {
  Luogu: { background: "rgba(115, 186, 75, 0.15)", color: "#73ba4b" },
  Codeforces: { background: "rgba(125, 174, 212, 0.15)", color: "#7daed4" },
  AtCoder: { background: "rgba(181, 120, 80, 0.15)", color: "#b57850" },
};

export function judgeBadge(oj: string): { background: string; color: string } {
  return Object.hasOwn(judgeBadges, oj) ? judgeBadges[oj] : { background: "rgba(86, 182, 194, 0.15)", color: "#56b6c2" };
}

export function memoryMb(problem: Pick<Problem, "memoryLimitKb">): string {
  return String(problem.memoryLimitKb / 1024);
}

export function bankFilter(problems: Problem[], searchQuery: string, selectedDifficulty: string): Problem[] {
  const query = searchQuery.toLowerCase();
  return problems.filter((p) => {
    const matchesQuery =
      searchQuery.trim() === "" ||
      p.id.toLowerCase().includes(query) ||
      p.title.toLowerCase().includes(query) ||
      p.tags.some((tag) => tag.toLowerCase().includes(query));
    return matchesQuery && (selectedDifficulty === "全部" || p.difficulty.includes(selectedDifficulty));
  });
}
