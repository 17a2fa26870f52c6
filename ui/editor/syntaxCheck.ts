import type * as Monaco from "monaco-editor";
import type { AppSettings, Diagnostic } from "../shell/records";
import { markerOwner, markersOf } from "./editorThemes";

export const syntaxCheckDelayMs = 800;

type MonacoHandle = Pick<typeof Monaco, "MarkerSeverity"> & {
  editor: Pick<typeof Monaco.editor, "setModelMarkers">;
};

type CheckedModel = Monaco.editor.ITextModel;

export interface MountedEditor {
  monaco: MonacoHandle;
  editor: Pick<Monaco.editor.IStandaloneCodeEditor, "getModel">;
}

export interface SyntaxCheckDeps {
  checkSyntax: (sourceCode: string, compilerPath: string, flags: string[]) => Promise<Diagnostic[]>;
  settings: () => Pick<AppSettings, "compilerPath" | "compilerFlags">;
  mounted: () => MountedEditor | null;
  logError: (...parts: unknown[]) => void;
}

export interface SyntaxChecker {
  // Checks at once (the editor has just opened).
  checkNow: (text: string) => void;
  // Checks the text of the last change once typing has paused.
  afterChange: (text: string) => void;
  cancel: () => void;
}

// The text a check was asked for: the model that held it and that model's version then.
interface Asked {
  model: CheckedModel | null;
  version: number | undefined;
}

const askedOf = (model: CheckedModel | null): Asked => ({ model, version: model?.getAlternativeVersionId() });

// Each tab has its own model, and the editor may show another by the time an
// answer comes: the marks go to the model the text was taken from, and only
// while it still holds that text.
const stillHolds = (asked: Asked): asked is { model: CheckedModel; version: number } =>
  asked.model !== null && !asked.model.isDisposed() && asked.model.getAlternativeVersionId() === asked.version;

export function makeSyntaxChecker(deps: SyntaxCheckDeps): SyntaxChecker {
  // One pending check per model, so a tab switch neither drops nor redirects the check of the tab left.
  const pending = new Map<CheckedModel | null, ReturnType<typeof setTimeout>>();

  const check = (text: string, asked: Asked) => {
    const target = deps.mounted();
    if (text.trim() === "" || !target || asked.model?.isDisposed()) return;
    const { compilerPath, compilerFlags } = deps.settings();
    deps.checkSyntax(text, compilerPath, compilerFlags).then(
      (diagnostics) => {
        // Replies land in arrival order, so a slow older check of the same text may set its marks last.
        if (!stillHolds(asked)) return;
        const model = asked.model;
        const lineText = (line: number) => (line >= 1 && line <= model.getLineCount() ? model.getLineContent(line) : undefined);
        target.monaco.editor.setModelMarkers(model, markerOwner, markersOf(diagnostics, target.monaco.MarkerSeverity, lineText));
      },
      (error) => deps.logError("Syntax check failed:", error),
    );
  };

  const currentModel = () => deps.mounted()?.editor.getModel() ?? null;

  return {
    checkNow: (text) => check(text, askedOf(currentModel())),
    afterChange(text) {
      const asked = askedOf(currentModel());
      const earlier = pending.get(asked.model);
      if (earlier !== undefined) clearTimeout(earlier);
      pending.set(
        asked.model,
        setTimeout(() => {
          pending.delete(asked.model);
          check(text, asked);
        }, syntaxCheckDelayMs),
      );
    },
    cancel() {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    },
  };
}
