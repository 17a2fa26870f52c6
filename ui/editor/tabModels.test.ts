import { describe, expect, it } from "vitest";
import { disposeClosedTabModels, keepViewState, showTabModel, tabModelOf, tabModelPath } from "./tabModels";

// The editor's model registry, keyed by address as the editor keys it.
function registry() {
  const models = new Map<string, { uri: { scheme: string; path: string }; text: string; dispose: () => void }>();
  const key = (uri: { scheme: string; path: string }) => `${uri.scheme}:${uri.path}`;
  const monaco = {
    Uri: { from: (parts: { scheme: string; path: string }) => ({ scheme: parts.scheme, path: parts.path }) },
    editor: {
      getModel: (uri: { scheme: string; path: string }) => models.get(key(uri)) ?? null,
      getModels: () => [...models.values()],
      createModel: (text: string, _language: string, uri: { scheme: string; path: string }) => {
        const model = { uri, text, dispose: () => void models.delete(key(uri)) };
        models.set(key(uri), model);
        return model;
      },
    },
  };
  return { monaco: monaco as never, models };
}

describe("tab models", () => {
  it("gives each tab one model, made from its text only the first time", () => {
    const { monaco, models } = registry();
    const first = tabModelOf(monaco, "tab-1", "int a;");
    expect(tabModelOf(monaco, "tab-1", "other text")).toBe(first);
    expect(tabModelOf(monaco, "tab-2", "int b;")).not.toBe(first);
    expect([...models.values()].map((m) => m.text)).toStrictEqual(["int a;", "int b;"]);
    expect(tabModelPath("tab-1")).toBe("veltrin-tab:/tab-1");
  });

  it("disposes the models of closed tabs only, and leaves other editors' models alone", () => {
    const { monaco, models } = registry();
    for (const id of ["tab-1", "tab-2", "tab-3"]) tabModelOf(monaco, id, "");
    (monaco as { editor: { createModel: (...a: unknown[]) => unknown } }).editor.createModel("", "cpp", { scheme: "inmemory", path: "/1" });
    disposeClosedTabModels(monaco, new Set(["tab-2"]));
    expect([...models.keys()]).toStrictEqual(["veltrin-tab:/tab-2", "inmemory:/1"]);
  });

  it("keeps each tab's view where it was left, also for an editor made after the first one went", () => {
    const { monaco } = registry();
    const first = tabModelOf(monaco, "tab-1", "");
    const second = tabModelOf(monaco, "tab-2", "");
    // An editor whose view state is where its cursor stands in the model it shows.
    const editorAt = (model: unknown) => {
      const editor = {
        model,
        cursor: "start",
        restored: [] as string[],
        getModel: () => editor.model,
        setModel: (m: unknown) => {
          editor.model = m;
          editor.cursor = "start";
        },
        saveViewState: () => ({ cursor: editor.cursor }),
        restoreViewState: (state: { cursor: string }) => {
          editor.cursor = state.cursor;
          editor.restored.push(state.cursor);
        },
      };
      return editor;
    };
    const before = editorAt(first);
    before.cursor = "line 2, column 5";
    showTabModel(before as never, second);
    expect(before.cursor).toBe("start");
    before.cursor = "line 9";
    keepViewState(before as never);

    const after = editorAt(null);
    showTabModel(after as never, first);
    expect(after.cursor).toBe("line 2, column 5");
    showTabModel(after as never, second);
    expect(after.cursor).toBe("line 9");
    expect(after.restored).toStrictEqual(["line 2, column 5", "line 9"]);
  });
});
