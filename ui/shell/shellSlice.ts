import type { StateCreator } from "zustand";
import type { AppStore } from "./store";
import { defaultSettingsWithoutFirstRun, type AppSettings, type Problem, type ThemeId } from "./records";
import { codeTemplateOf, type EditorTab } from "../editor/editorSlice";
import { themeStorageKey, type PageHooks, type StoreDeps } from "./storeDeps";

export type NavId = "editor" | "stress" | "problems" | "ai" | "settings";

export interface ShellSlice {
  contestEndTime: number | null;
  activeNav: NavId;
  settings: AppSettings;
  hydrated: boolean;
  setContestEndTime: (time: number | null) => void;
  setActiveNav: (nav: NavId) => void;
  loadInitialData: () => Promise<void>;
  updateSettings: (changes: Partial<AppSettings>) => Promise<void>;
}

export function readSavedTheme(page: Pick<PageHooks, "storage">): ThemeId {
  try {
    const saved = page.storage().getItem(themeStorageKey);
    return saved === "GitHubLight" || saved === "OneDarkPro" ? saved : "OneDarkPro";
  } catch {
    return "OneDarkPro";
  }
}

function applyTheme(page: PageHooks, theme: string) {
  page.root().setAttribute("data-theme", theme);
  try {
    page.storage().setItem(themeStorageKey, theme);
  } catch {
    // A page without storage still switches; the next start just paints dark first.
  }
}

function firstTabFor(problem: Problem | null, settings: AppSettings): EditorTab {
  const testcases =
    problem && problem.samples.length > 0
      ? problem.samples.map((sample, i) => ({ id: i + 1, input: sample.input, expectedOutput: sample.output }))
      : [{ id: 1, input: "20 30", expectedOutput: "50" }];
  const code = codeTemplateOf(settings);
  return {
    id: "tab-1",
    title: problem ? `${problem.id}.cpp` : "solution.cpp",
    code,
    isModified: false,
    problemId: problem?.id,
    testcases,
    runResult: null,
  };
}

export function createShellSlice({ api, page }: StoreDeps): StateCreator<AppStore, [], [], ShellSlice> {
  return (set, get) => ({
    contestEndTime: null,
    activeNav: "editor",
    settings: { isFirstRun: true, ...defaultSettingsWithoutFirstRun(), theme: readSavedTheme(page) },
    hydrated: false,

    setContestEndTime: (time) => set({ contestEndTime: time }),
    setActiveNav: (nav) => set({ activeNav: nav }),

    async loadInitialData() {
      try {
        const [settings, problems, solves] = await Promise.all([
          api.getSettings(),
          api.getProblems(),
          api.getSolves(),
        ]);
        const first = problems[0] ?? null;
        set({
          settings,
          problems,
          activeProblem: first,
          viewerProblem: first,
          tabs: [firstTabFor(first, settings)],
          activeTabId: "tab-1",
          solves,
          hydrated: true,
        });
        applyTheme(page, settings.theme);
      } catch (error) {
        page.logError("Failed to load initial data:", error);
        set({ hydrated: true });
      }
    },

    async updateSettings(changes) {
      const next = { ...get().settings, ...changes };
      set({ settings: next });
      applyTheme(page, next.theme);
      await api.updateSettings(next);
    },
  });
}
