import { describe, expect, it } from "vitest";
import { disposeClosedTabModels, tabModelOf, tabModelPath } from "./tabModels";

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
});
