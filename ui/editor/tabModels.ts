import type * as Monaco from "monaco-editor";

// Each tab keeps an editor model of its own, so its undo history and cursor
// stay with it; the editor only swaps the model it shows.
type ModelRegistry = {
  Uri: Pick<typeof Monaco.Uri, "from">;
  editor: Pick<typeof Monaco.editor, "getModel" | "getModels" | "createModel">;
};

const tabScheme = "veltrin-tab";

// The editor component creates its first model from this address.
export const tabModelPath = (tabId: string) => `${tabScheme}:/${tabId}`;

const tabIdOf = (uri: Monaco.Uri) => (uri.scheme === tabScheme ? uri.path.slice(1) : null);

export function tabModelOf(monaco: ModelRegistry, tabId: string, code: string): Monaco.editor.ITextModel {
  const uri = monaco.Uri.from({ scheme: tabScheme, path: `/${tabId}` });
  return monaco.editor.getModel(uri) ?? monaco.editor.createModel(code, "cpp", uri);
}

// A closed tab's model would otherwise live as long as the page.
export function disposeClosedTabModels(monaco: Pick<ModelRegistry, "editor">, openTabIds: ReadonlySet<string>): void {
  for (const model of monaco.editor.getModels()) {
    const tabId = tabIdOf(model.uri);
    if (tabId !== null && !openTabIds.has(tabId)) model.dispose();
  }
}
