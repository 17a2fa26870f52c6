import type { StateCreator } from "zustand";
import type { AppStore } from "../shell/store";
import type { Problem } from "../shell/records";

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
  setViewerPdfUrl: (url: string | null) => void;
}

export function createProblemSlice(): StateCreator<AppStore, [], [], ProblemSlice> {
  return (set) => ({
    problems: [],
    activeProblem: null,
    viewerPdfUrl: null,
    viewerProblem: null,
    isDetailModalOpen: false,
    modalProblem: null,
    searchQuery: "",
    selectedDifficulty: "全部",
    selectedVerdict: "全部",
    setViewerPdfUrl: (url) => set({ viewerPdfUrl: url }),
  });
}
