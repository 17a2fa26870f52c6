import type { StateCreator } from "zustand";
import type { AppStore } from "../shell/store";
import type { AppSettings, RunResult, SolveRecord, TestCaseInput } from "../shell/records";
import type { StoreDeps } from "../shell/storeDeps";

export interface EditorTab {
  id: string;
  title: string;
  code: string;
  isModified: boolean;
  problemId?: string;
  testcases: TestCaseInput[];
  runResult: RunResult | null;
}

export interface EditorSlice {
  tabs: EditorTab[];
  activeTabId: string;
  isRunning: boolean;
  solves: SolveRecord[];
  openNewTab: (title?: string, code?: string, problemId?: string, testcases?: TestCaseInput[]) => string;
  closeTab: (tabId: string) => void;
  closeAllTabs: () => void;
  saveActiveTab: () => Promise<void>;
  setActiveTabId: (tabId: string) => void;
  updateActiveCode: (code: string) => void;
  updateTabTitle: (tabId: string, title: string) => void;
  addTestcase: () => void;
  updateTestcase: (caseId: number, input: string, expectedOutput: string) => void;
  removeTestcase: (caseId: number) => void;
  runCodeAction: () => Promise<void>;
}

export function codeTemplateOf(settings: AppSettings): string {
  return settings.enableCodeTemplate && settings.codeTemplate !== "" ? settings.codeTemplate : "";
}

function replaceTab(tabs: EditorTab[], tabId: string, change: (tab: EditorTab) => EditorTab): EditorTab[] {
  return tabs.map((tab) => (tab.id === tabId ? change(tab) : tab));
}

export function createEditorSlice({ api, page }: StoreDeps): StateCreator<AppStore, [], [], EditorSlice> {
  const changeActive = (get: () => AppStore, change: (tab: EditorTab) => EditorTab) => {
    const { tabs, activeTabId } = get();
    if (!tabs.some((tab) => tab.id === activeTabId)) return null;
    return { tabs: replaceTab(tabs, activeTabId, change) };
  };

  return (set, get) => ({
    tabs: [
      {
        id: "tab-1",
        title: "P1001.cpp",
        code: "",
        isModified: false,
        problemId: "P1001",
        testcases: [{ id: 1, input: "20 30", expectedOutput: "50" }],
        runResult: null,
      },
    ],
    activeTabId: "tab-1",
    isRunning: false,
    solves: [],

    openNewTab(title, code, problemId, testcases) {
      const { tabs, settings } = get();
      const tab: EditorTab = {
        id: `tab-${page.newId()}`,
        title: title ? title : `solution_${tabs.length + 1}.cpp`,
        code: code ?? codeTemplateOf(settings),
        isModified: false,
        problemId,
        testcases: testcases ?? [{ id: 1, input: "", expectedOutput: "" }],
        runResult: null,
      };
      set({ tabs: [...tabs, tab], activeTabId: tab.id, activeNav: "editor" });
      return tab.id;
    },

    closeTab(tabId) {
      const { tabs, activeTabId } = get();
      const index = tabs.findIndex((tab) => tab.id === tabId);
      const remaining = tabs.filter((tab) => tab.id !== tabId);
      if (remaining.length === 0) {
        set({ tabs: remaining, activeTabId: "" });
      } else if (tabId === activeTabId) {
        set({ tabs: remaining, activeTabId: remaining[Math.max(index - 1, 0)].id });
      } else {
        set({ tabs: remaining });
      }
    },

    closeAllTabs: () => set({ tabs: [], activeTabId: "" }),

    async saveActiveTab() {
      const change = changeActive(get, (tab) => ({ ...tab, isModified: false }));
      if (change) set(change);
    },

    setActiveTabId: (tabId) => set({ activeTabId: tabId }),

    updateActiveCode(code) {
      const change = changeActive(get, (tab) => ({ ...tab, code, isModified: true }));
      if (change) set(change);
    },

    updateTabTitle: (tabId, title) => set({ tabs: replaceTab(get().tabs, tabId, (tab) => ({ ...tab, title })) }),

    addTestcase() {
      const change = changeActive(get, (tab) => {
        const id = tab.testcases.reduce((max, c) => Math.max(max, c.id), 0) + 1;
        return { ...tab, testcases: [...tab.testcases, { id, input: "", expectedOutput: "" }] };
      });
      if (change) set(change);
    },

    updateTestcase(caseId, input, expectedOutput) {
      const change = changeActive(get, (tab) =>
        tab.testcases.some((c) => c.id === caseId)
          ? { ...tab, testcases: tab.testcases.map((c) => (c.id === caseId ? { ...c, input, expectedOutput } : c)) }
          : tab,
      );
      if (change) set(change);
    },

    removeTestcase(caseId) {
      const change = changeActive(get, (tab) => ({ ...tab, testcases: tab.testcases.filter((c) => c.id !== caseId) }));
      if (change) set(change);
    },

    async runCodeAction() {
      const { tabs, activeTabId, settings, activeProblem } = get();
      const tab = tabs.find((t) => t.id === activeTabId);
      if (!tab) return;
      set({ isRunning: true });
      const putResult = (runResult: RunResult) =>
        set({ tabs: replaceTab(get().tabs, tab.id, (t) => ({ ...t, runResult })), isRunning: false });
      try {
        const result = await api.runCode(
          tab.code,
          tab.testcases,
          settings.compilerPath,
          settings.compilerFlags,
          activeProblem ? activeProblem.timeLimitMs : 1000,
        );
        putResult(result);
        if (activeProblem && result.overallVerdict === "AC") {
          const solves = await api.recordSolveEntry({
            id: page.newId(),
            problemId: activeProblem.id,
            oj: activeProblem.oj,
            title: activeProblem.title,
            difficulty: activeProblem.difficulty,
            solvedAt: page.now().toISOString(),
            timeMs: result.totalTimeMs,
            memoryKb: result.maxMemoryKb,
            verdict: "AC",
          });
          set({ solves });
        }
      } catch (error) {
        putResult({
          success: false,
          isCompilationError: true,
          compilerOutput: String(error),
          testcases: [],
          overallVerdict: "CE",
          totalTimeMs: 0,
          maxMemoryKb: 0,
        });
      }
    },
  });
}
