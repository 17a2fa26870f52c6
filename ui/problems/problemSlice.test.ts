import { describe, expect, it, vi } from "vitest";
import { createAppStore } from "../shell/store";
import type { BackendApi } from "../shell/backendApi";
import { defaultSettingsWithoutFirstRun, type Problem } from "../shell/records";
import { problem } from "./testProblem";

function setup(api: Partial<BackendApi> = {}) {
  const saved: Problem[][] = [];
  const store = createAppStore({
    api: {
      saveProblemsList: async (list: Problem[]) => void saved.push(list),
      ...api,
    } as unknown as BackendApi,
    page: {
      root: () => document.documentElement,
      storage: () => window.localStorage,
      newId: () => "id",
      now: () => new Date(0),
      logError: () => undefined,
    },
  });
  store.setState({ settings: { isFirstRun: false, ...defaultSettingsWithoutFirstRun() } });
  return { store, saved };
}

describe("setActiveProblem", () => {
  it("opens a tab named after the problem with the samples as cases and shows the editor", () => {
    const { store } = setup();
    const p = problem("P1002", { samples: [{ input: "1\n", output: "2\n" }, { input: "3\n", output: "4\n" }] });
    store.setState({ activeNav: "problems" });
    store.getState().setActiveProblem(p);
    const s = store.getState();
    const tab = s.tabs.find((t) => t.id === s.activeTabId)!;
    expect(tab).toMatchObject({ title: "P1002.cpp", problemId: "P1002", code: "" });
    expect(tab.testcases).toStrictEqual([
      { id: 1, input: "1\n", expectedOutput: "2\n" },
      { id: 2, input: "3\n", expectedOutput: "4\n" },
    ]);
    expect(s.activeProblem).toBe(p);
    expect(s.viewerProblem).toBe(p);
    expect(s.activeNav).toBe("editor");
  });

  const templates = [
    { name: "the template when it is on", enable: true, template: "// tpl\n", code: "// tpl\n" },
    { name: "empty code when the template is on but empty", enable: true, template: "", code: "" },
    { name: "empty code when the template is off", enable: false, template: "// tpl\n", code: "" },
  ];
  for (const t of templates) {
    it(`a problem without samples gets one empty case and ${t.name}`, () => {
      const { store } = setup();
      store.setState({ settings: { ...store.getState().settings, enableCodeTemplate: t.enable, codeTemplate: t.template } });
      store.getState().setActiveProblem(problem("P9"));
      const s = store.getState();
      const tab = s.tabs.find((x) => x.id === s.activeTabId)!;
      expect(tab.testcases).toStrictEqual([{ id: 1, input: "", expectedOutput: "" }]);
      expect(tab.code).toBe(t.code);
    });
  }

  it("activates a problem's existing tab and keeps its code and cases", () => {
    const { store } = setup();
    const own = { id: "mine", title: "x.cpp", code: "int main(){}", isModified: true, problemId: "P7", testcases: [], runResult: null };
    store.setState({ tabs: [own, { ...own, id: "other", problemId: "P8" }], activeTabId: "other" });
    store.getState().setActiveProblem(problem("P7", { samples: [{ input: "a", output: "b" }] }));
    const s = store.getState();
    expect(s.activeTabId).toBe("mine");
    expect(s.tabs).toHaveLength(2);
    expect(s.tabs[0]).toStrictEqual(own);
  });
});

describe("fetchOnlineProblem", () => {
  it("puts the import first, replacing every older record of its id, and saves the list", async () => {
    const fetched = problem("P1001", { title: "A+B Problem" });
    const asked: string[] = [];
    const { store, saved } = setup({
      fetchProblemOnline: async (text: string) => {
        asked.push(text);
        return fetched;
      },
    });
    const old = problem("P1001", { isFavorite: true, lastPracticed: "2026-01-01T00:00:00Z" });
    store.setState({ problems: [problem("P5"), old, problem("P6"), old] });
    await expect(store.getState().fetchOnlineProblem("p1001")).resolves.toBe(fetched);
    expect(asked).toStrictEqual(["p1001"]);
    const ids = store.getState().problems.map((p) => p.id);
    expect(ids).toStrictEqual(["P1001", "P5", "P6"]);
    expect(store.getState().problems[0]).toMatchObject({ isFavorite: false, lastPracticed: null });
    expect(saved).toStrictEqual([store.getState().problems]);
  });

  it("stores the problem under the id the back end answers", async () => {
    const { store } = setup({ fetchProblemOnline: async () => problem("P1002") });
    await store.getState().fetchOnlineProblem("https://www.luogu.com.cn/problem/P1002?x");
    expect(store.getState().problems.map((p) => p.id)).toStrictEqual(["P1002"]);
  });

  const failures = [
    { name: "a rejected import", fetch: async () => Promise.reject("Luogu server returned status 404 Not Found"), save: undefined, error: "Luogu server returned status 404 Not Found" },
    {
      name: "a rejected save",
      fetch: async () => problem("P3"),
      save: async () => Promise.reject("Failed to write problems.json: disk full"),
      error: "Failed to write problems.json: disk full",
    },
  ];
  for (const f of failures) {
    it(`${f.name} propagates and leaves the list as it was`, async () => {
      const { store } = setup({ fetchProblemOnline: f.fetch, ...(f.save ? { saveProblemsList: f.save } : {}) });
      const before = [problem("P1")];
      store.setState({ problems: before });
      await expect(store.getState().fetchOnlineProblem("P3")).rejects.toBe(f.error);
      expect(store.getState().problems).toBe(before);
    });
  }
});

describe("the other problem actions", () => {
  it("opens and closes the detail dialog, and toggles a favourite through the back end", async () => {
    const answer = [problem("P1", { isFavorite: true })];
    const { store } = setup({ toggleFavoriteProblem: async () => answer });
    const p = problem("P1");
    store.getState().openProblemModal(p);
    expect(store.getState()).toMatchObject({ isDetailModalOpen: true, modalProblem: p });
    store.getState().closeProblemModal();
    expect(store.getState()).toMatchObject({ isDetailModalOpen: false, modalProblem: null });
    await store.getState().toggleFavorite("P1");
    expect(store.getState().problems).toBe(answer);
  });

  it("revokes the object URL of a PDF once another replaces it or the viewer closes it", () => {
    const revoked: string[] = [];
    vi.stubGlobal("URL", { ...URL, revokeObjectURL: (url: string) => void revoked.push(url) });
    try {
      const { store } = setup();
      const { setViewerPdfUrl } = store.getState();
      setViewerPdfUrl("blob:http://127.0.0.1/one");
      setViewerPdfUrl("blob:http://127.0.0.1/one");
      expect(revoked).toStrictEqual([]);
      setViewerPdfUrl("blob:http://127.0.0.1/two");
      setViewerPdfUrl(null);
      expect(revoked).toStrictEqual(["blob:http://127.0.0.1/one", "blob:http://127.0.0.1/two"]);
      expect(store.getState().viewerPdfUrl).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
