import type { Problem } from "../shell/records";

// A judge problem record with the import's defaults.
export function problem(id: string, changes: Partial<Problem> = {}): Problem {
  return {
    id,
    title: `Problem ${id}`,
    oj: "Luogu",
    difficulty: "入门",
    tags: [],
    timeLimitMs: 1000,
    memoryLimitKb: 128000,
    descriptionMd: "",
    inputFormat: "",
    outputFormat: "",
    samples: [],
    hint: "",
    sourceUrl: `https://www.luogu.com.cn/problem/${id}`,
    isFavorite: false,
    lastPracticed: null,
    ...changes,
  };
}
