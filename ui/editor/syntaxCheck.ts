import type * as Monaco from "monaco-editor";
import type { AppSettings, Diagnostic } from "../shell/records";
import { markerOwner, markersOf } from "./editorThemes";

export const syntaxCheckDelayMs = 800;

type MonacoHandle = Pick<typeof Monaco, "MarkerSeverity"> & {
  editor: Pick<typeof Monaco.editor, "setModelMarkers">;
};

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

export function makeSyntaxChecker(deps: SyntaxCheckDeps): SyntaxChecker {
  let pending: ReturnType<typeof setTimeout> | null = null;

  const checkNow = (text: string) => {
    if (text.trim() === "" || !deps.mounted()) return;
    const { compilerPath, compilerFlags } = deps.settings();
    deps.checkSyntax(text, compilerPath, compilerFlags).then(
      (diagnostics) => {
        // Replies land in arrival order, so a slow older check may set its marks last.
        const target = deps.mounted();
        const model = target?.editor.getModel();
        if (!target || !model) return;
        target.monaco.editor.setModelMarkers(model, markerOwner, markersOf(diagnostics, target.monaco.MarkerSeverity));
      },
      (error) => deps.logError("Syntax check failed:", error),
    );
  };

  const cancel = () => {
    if (pending !== null) clearTimeout(pending);
    pending = null;
  };

  return {
    checkNow,
    afterChange(text) {
      cancel();
      pending = setTimeout(() => {
        pending = null;
        checkNow(text);
      }, syntaxCheckDelayMs);
    },
    cancel,
  };
}
