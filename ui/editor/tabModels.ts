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

type ViewOf = Pick<Monaco.editor.ICodeEditor, "getModel" | "setModel" | "saveViewState" | "restoreViewState">;

// A tab's cursor, selection and scroll position belong with its model, as its
// undo history does: the editor that showed them goes with every page switch.
// Keyed weakly, so a disposed model takes its view state with it.
const viewStates = new WeakMap<Monaco.editor.ITextModel, Monaco.editor.ICodeEditorViewState>();

export function keepViewState(editor: ViewOf): void {
  const model = editor.getModel();
  const state = editor.saveViewState();
  if (model && state) viewStates.set(model, state);
}

// Shows a tab's model where its view was left.
export function showTabModel(editor: ViewOf, model: Monaco.editor.ITextModel): void {
  if (editor.getModel() !== model) {
    keepViewState(editor);
    editor.setModel(model);
  }
  const state = viewStates.get(model);
  if (state) editor.restoreViewState(state);
}
