import type { StateCreator } from "zustand";
import type { AppStore } from "../shell/store";
import type { Problem, TestCaseInput } from "../shell/records";
import type { StoreDeps } from "../shell/storeDeps";
import { codeTemplateOf } from "../editor/editorSlice";

export interface ProblemSlice {
  problems: Problem[];
  activeProblem: Problem | null;
  viewerPdfUrl: string | null;
  viewerProblem: Problem | null;
  isDetailModalOpen: boolean;
  modalProblem: Problem | null;
  searchQuery: string;
  selectedDifficulty: string;
  selectedVerdict: string;
  setActiveProblem: (problem: Problem) => void;
  fetchOnlineProblem: (text: string) => Promise<Problem>;
  toggleFavorite: (problemId: string) => Promise<void>;
  openProblemModal: (problem: Problem) => void;
  closeProblemModal: () => void;
  setViewerPdfUrl: (url: string | null) => void;
  setViewerProblem: (problem: Problem | null) => void;
  setSearchQuery: (query: string) => void;
  setSelectedDifficulty: (difficulty: string) => void;
  setSelectedVerdict: (verdict: string) => void;
}

export function casesOfSamples(problem: Problem): TestCaseInput[] {
  if (problem.samples.length === 0) return [{ id: 1, input: "", expectedOutput: "" }];
  return problem.samples.map((sample, i) => ({ id: i + 1, input: sample.input, expectedOutput: sample.output }));
}

// A re-import drops every older record of that id, favourite mark and practice date included.
export function withImported(problems: Problem[], imported: Problem): Problem[] {
  return [imported, ...problems.filter((p) => p.id !== imported.id)];
}

export function createProblemSlice({ api }: Pick<StoreDeps, "api">): StateCreator<AppStore, [], [], ProblemSlice> {
  return (set, get) => ({
    problems: [],
    activeProblem: null,
    viewerPdfUrl: null,
    viewerProblem: null,
    isDetailModalOpen: false,
    modalProblem: null,
    searchQuery: "",
    selectedDifficulty: "全部",
    selectedVerdict: "全部",

    setActiveProblem(problem) {
      const { tabs, settings, setActiveTabId, openNewTab } = get();
      const existing = tabs.find((tab) => tab.problemId === problem.id);
      if (existing) setActiveTabId(existing.id);
      else openNewTab(`${problem.id}.cpp`, codeTemplateOf(settings), problem.id, casesOfSamples(problem));
      set({ activeProblem: problem, viewerProblem: problem, activeNav: "editor" });
    },

    async fetchOnlineProblem(text) {
      const imported = await api.fetchProblemOnline(text);
      const next = withImported(get().problems, imported);
      await api.saveProblemsList(next);
      set({ problems: next });
      return imported;
    },

    async toggleFavorite(problemId) {
      set({ problems: await api.toggleFavoriteProblem(problemId) });
    },

    openProblemModal: (problem) => set({ isDetailModalOpen: true, modalProblem: problem }),
    closeProblemModal: () => set({ isDetailModalOpen: false, modalProblem: null }),
    setViewerPdfUrl(url) {
      // The shown PDF is an object URL of a dropped or opened file; one no longer
      // shown would keep the file's bytes alive.
      const shown = get().viewerPdfUrl;
      if (shown && shown !== url && shown.startsWith("blob:")) URL.revokeObjectURL(shown);
      set({ viewerPdfUrl: url });
    },
    setViewerProblem: (problem) => set({ viewerProblem: problem }),
    setSearchQuery: (query) => set({ searchQuery: query }),
    setSelectedDifficulty: (difficulty) => set({ selectedDifficulty: difficulty }),
    setSelectedVerdict: (verdict) => set({ selectedVerdict: verdict }),
  });
}
