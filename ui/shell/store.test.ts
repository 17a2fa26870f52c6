import { describe, expect, it, vi } from "vitest";
import { createAppStore } from "./store";
import { readSavedTheme } from "./shellSlice";
import type { BackendApi } from "./backendApi";
import type { PageHooks } from "./storeDeps";
import { defaultSettingsWithoutFirstRun, type AppSettings, type Problem } from "./records";

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
    clear: () => items.clear(),
    key: (i) => [...items.keys()][i] ?? null,
    get length() {
      return items.size;
    },
  };
}

const brokenStorage = (): Storage => {
  throw new Error("storage disabled");
};

function problem(id: string, samples: { input: string; output: string }[]): Problem {
  return {
    id,
    title: `Problem ${id}`,
    oj: "luogu",
    difficulty: "入门",
    tags: [],
    timeLimitMs: 1000,
    memoryLimitKb: 131072,
    descriptionMd: "",
    inputFormat: "",
    outputFormat: "",
    samples,
    hint: "",
    sourceUrl: "",
    isFavorite: false,
    lastPracticed: null,
  };
}

function setup(options: {
  settings?: AppSettings;
  problems?: Problem[] | "reject";
  solves?: "reject";
  storage?: () => Storage;
  update?: () => Promise<void>;
} = {}) {
  const root = document.createElement("html");
  const storage = memoryStorage();
  const logError = vi.fn();
  const sent: AppSettings[] = [];
  const api = {
    getSettings: async () => options.settings ?? { isFirstRun: false, ...defaultSettingsWithoutFirstRun() },
    getProblems: async () => {
      if (options.problems === "reject") throw "problems.json unreadable";
      return options.problems ?? [];
    },
    getSolves: async () => {
      if (options.solves === "reject") throw "no solves";
      return [];
    },
    updateSettings: async (s: AppSettings) => {
      sent.push(s);
      await (options.update ?? (async () => undefined))();
    },
  } as unknown as BackendApi;
  const page: PageHooks = {
    root: () => root,
    storage: options.storage ?? (() => storage),
    newId: () => "id",
    now: () => new Date("2026-01-02T03:04:05.678Z"),
    logError,
  };
  const store = createAppStore({ api, page });
  return { store, root, storage, logError, sent };
}

describe("readSavedTheme", () => {
  it.each([
    ["GitHubLight", "GitHubLight"],
    ["OneDarkPro", "OneDarkPro"],
    ["githublight", "OneDarkPro"],
    ["Solarized", "OneDarkPro"],
    ["", "OneDarkPro"],
  ])("stored %j reads as %s", (stored, expected) => {
    expect(readSavedTheme({ storage: () => memoryStorage({ "veltrin-saved-theme": stored }) })).toBe(expected);
  });

  it("reads dark when nothing is stored or storage throws", () => {
    expect(readSavedTheme({ storage: () => memoryStorage() })).toBe("OneDarkPro");
    expect(readSavedTheme({ storage: brokenStorage })).toBe("OneDarkPro");
  });

  it("gives the store's initial settings their theme", () => {
    const light = setup({ storage: () => memoryStorage({ "veltrin-saved-theme": "GitHubLight" }) });
    expect(light.store.getState().settings.theme).toBe("GitHubLight");
    expect(light.store.getState().settings.isFirstRun).toBe(true);
    const other = setup({ storage: () => memoryStorage({ "veltrin-saved-theme": "Dracula" }) });
    expect(other.store.getState().settings.theme).toBe("OneDarkPro");
  });
});

describe("initial state", () => {
  it("starts with the tab P1001.cpp and the terminal sample", () => {
    const s = setup().store.getState();
    expect(s.activeNav).toBe("editor");
    expect(s.hydrated).toBe(false);
    expect(s.tabs).toStrictEqual([
      {
        id: "tab-1",
        title: "P1001.cpp",
        code: "",
        isModified: false,
        problemId: "P1001",
        testcases: [{ id: 1, input: "20 30", expectedOutput: "50" }],
        runResult: null,
      },
    ]);
    expect(s.terminalHistory).toStrictEqual(["g++ --version"]);
    expect(s.terminalLogs[0].stdout.split("\n")[0]).toBe("g++ (MinGW-W64 x86_64-posix-seh) 13.1.0");
    expect(s.stressMaxRounds).toBe(50);
    expect(s.selectedDifficulty).toBe("全部");
  });
});

describe("loadInitialData", () => {
  const withSamples = problem("P1000", [
    { input: "1 2", output: "3" },
    { input: "4 5", output: "9" },
  ]);
  const template = { ...defaultSettingsWithoutFirstRun(), isFirstRun: false, enableCodeTemplate: true, codeTemplate: "int main(){}" };

  it.each([
    ["an empty bank", [], undefined, "solution.cpp", undefined, [{ id: 1, input: "20 30", expectedOutput: "50" }], ""],
    ["a first problem without samples", [problem("P7", [])], undefined, "P7.cpp", "P7", [{ id: 1, input: "20 30", expectedOutput: "50" }], ""],
    [
      "a first problem with samples",
      [withSamples, problem("P2", [])],
      undefined,
      "P1000.cpp",
      "P1000",
      [
        { id: 1, input: "1 2", expectedOutput: "3" },
        { id: 2, input: "4 5", expectedOutput: "9" },
      ],
      "",
    ],
    ["the template on", [], template, "solution.cpp", undefined, [{ id: 1, input: "20 30", expectedOutput: "50" }], "int main(){}"],
    [
      "the template on but empty",
      [],
      { ...template, codeTemplate: "" },
      "solution.cpp",
      undefined,
      [{ id: 1, input: "20 30", expectedOutput: "50" }],
      "",
    ],
  ] as const)("with %s builds the first tab", async (_name, problems, settings, title, problemId, testcases, code) => {
    const { store } = setup({ problems: [...problems], settings: settings as AppSettings | undefined });
    await store.getState().loadInitialData();
    const s = store.getState();
    expect(s.tabs).toHaveLength(1);
    expect(s.tabs[0]).toMatchObject({ id: "tab-1", title, code, isModified: false, runResult: null });
    expect(s.tabs[0].problemId).toBe(problemId);
    expect(s.tabs[0].testcases).toStrictEqual(testcases);
    expect(s.activeTabId).toBe("tab-1");
    expect(s.activeProblem).toBe(problems[0] ?? null);
    expect(s.viewerProblem).toBe(problems[0] ?? null);
    expect(s.hydrated).toBe(true);
  });

  it("applies the loaded theme to the root and the storage", async () => {
    const { store, root, storage } = setup({
      settings: { ...defaultSettingsWithoutFirstRun(), theme: "GitHubLight" },
    });
    await store.getState().loadInitialData();
    expect(root.getAttribute("data-theme")).toBe("GitHubLight");
    expect(storage.getItem("veltrin-saved-theme")).toBe("GitHubLight");
    expect(store.getState().settings.isFirstRun).toBeUndefined();
  });

  it.each(["problems", "solves"] as const)("when %s reject keeps the initial state but hydrates", async (which) => {
    const { store, root, logError } = setup(which === "problems" ? { problems: "reject" } : { solves: "reject" });
    const before = store.getState();
    await store.getState().loadInitialData();
    const s = store.getState();
    expect(s.hydrated).toBe(true);
    expect(s.settings).toBe(before.settings);
    expect(s.settings.isFirstRun).toBe(true);
    expect(s.tabs).toBe(before.tabs);
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(logError).toHaveBeenCalledWith(
      "Failed to load initial data:",
      which === "problems" ? "problems.json unreadable" : "no solves",
    );
  });

  it("ignores a storage that cannot be written", async () => {
    const { store, root } = setup({ storage: brokenStorage });
    await store.getState().loadInitialData();
    expect(store.getState().hydrated).toBe(true);
    expect(root.getAttribute("data-theme")).toBe("OneDarkPro");
  });
});

describe("updateSettings", () => {
  it("merges, applies the theme at once and sends the whole record", async () => {
    const { store, root, storage, sent } = setup();
    const before = store.getState().settings;
    const pending = store.getState().updateSettings({ theme: "GitHubLight" });
    expect(store.getState().settings.theme).toBe("GitHubLight");
    expect(root.getAttribute("data-theme")).toBe("GitHubLight");
    expect(storage.getItem("veltrin-saved-theme")).toBe("GitHubLight");
    await pending;
    expect(sent).toStrictEqual([{ ...before, theme: "GitHubLight" }]);
  });

  it("keeps the new record when the back end refuses it", async () => {
    const { store } = setup({
      update: async () => {
        throw "disk full";
      },
    });
    await expect(store.getState().updateSettings({ fontSize: 20 })).rejects.toBe("disk full");
    expect(store.getState().settings.fontSize).toBe(20);
  });

  it("still switches when storage throws", async () => {
    const { store, root } = setup({ storage: brokenStorage });
    await store.getState().updateSettings({ theme: "GitHubLight" });
    expect(root.getAttribute("data-theme")).toBe("GitHubLight");
  });
});

describe("contest and page", () => {
  it("sets the contest end time and the page", () => {
    const { store } = setup();
    store.getState().setContestEndTime(1234);
    store.getState().setActiveNav("stress");
    expect(store.getState().contestEndTime).toBe(1234);
    expect(store.getState().activeNav).toBe("stress");
    store.getState().setContestEndTime(null);
    expect(store.getState().contestEndTime).toBeNull();
  });
});
