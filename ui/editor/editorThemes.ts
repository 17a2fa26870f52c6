import type * as Monaco from "monaco-editor";
import type { AppSettings, Diagnostic } from "../shell/records";
import { editorColumnOf } from "./displayColumn";

type MonacoHandle = typeof Monaco;
type ThemeData = Monaco.editor.IStandaloneThemeData;

export const darkEditorTheme = "mird-dark-theme";
export const lightEditorTheme = "mird-light-theme";

const darkTheme: ThemeData = {
  base: "vs-dark",
  inherit: true,
  rules: [
    { token: "comment", foreground: "5c6370", fontStyle: "italic" },
    { token: "keyword", foreground: "c678dd", fontStyle: "bold" },
    { token: "string", foreground: "98c379" },
    { token: "number", foreground: "d19a66" },
    { token: "type", foreground: "e5c07b" },
    { token: "identifier", foreground: "abb2bf" },
  ],
  colors: {
    "editor.background": "#1e1e1e",
    "editor.foreground": "#abb2bf",
    "editorGutter.background": "#1e1e1e",
    "editorLineNumber.foreground": "#636d83",
    "editorLineNumber.activeForeground": "#c678dd",
    "editor.lineHighlightBackground": "#2c313c",
    "editorCursor.foreground": "#528bff",
    "editor.selectionBackground": "#3e4451",
  },
};

const lightTheme: ThemeData = {
  base: "vs",
  inherit: true,
  rules: [
    { token: "comment", foreground: "6e7781", fontStyle: "italic" },
    { token: "keyword", foreground: "cf222e", fontStyle: "bold" },
    { token: "string", foreground: "0a3069" },
    { token: "number", foreground: "0550ae" },
    { token: "type", foreground: "8250df" },
    { token: "identifier", foreground: "1f2328" },
  ],
  colors: {
    "editor.background": "#ffffff",
    "editor.foreground": "#1f2328",
    "editorGutter.background": "#ffffff",
    "editorLineNumber.foreground": "#8c959f",
    "editorLineNumber.activeForeground": "#0969da",
    "editor.lineHighlightBackground": "#f6f8fa",
    "editorCursor.foreground": "#0969da",
    "editor.selectionBackground": "#add6ff80",
  },
};

// Every editor of the page calls this before it is first shown; a second call replaces the first.
export function defineEditorThemes(monaco: Pick<MonacoHandle, "editor"> | null | undefined): void {
  if (!monaco) return;
  monaco.editor.defineTheme(darkEditorTheme, darkTheme);
  monaco.editor.defineTheme(lightEditorTheme, lightTheme);
}

export function editorThemeOf(theme: string): string {
  return theme === "GitHubLight" ? lightEditorTheme : darkEditorTheme;
}

// An editor's hidden input area holds the current line alone: with a page of
// lines in it, WebKit can repaint the whole window on every key (it did at the
// end of a 64-line file).
export const lineInputArea = { accessibilityPageSize: 1 } as const;

export function editorOptionsOf(
  settings: Pick<AppSettings, "fontSize" | "fontFamily">,
): Monaco.editor.IStandaloneEditorConstructionOptions {
  return {
    fontSize: settings.fontSize || 14,
    fontFamily: `${settings.fontFamily || "Cascadia Mono"}, Consolas, monospace`,
    fontLigatures: true,
    minimap: { enabled: true, scale: 0.75 },
    scrollBeyondLastLine: false,
    automaticLayout: true,
    tabSize: 4,
    insertSpaces: true,
    renderWhitespace: "selection",
    lineNumbers: "on",
    roundedSelection: true,
    bracketPairColorization: { enabled: true },
    cursorBlinking: "smooth",
    cursorSmoothCaretAnimation: "on",
    smoothScrolling: true,
    padding: { top: 8, bottom: 8 },
    ...lineInputArea,
  };
}

export const markerOwner = "owner";

// `lineText` gives the checked text's line (from 1), when it has one, so
// that the compiler's display column lands under its token.
export function markersOf(
  diagnostics: Diagnostic[],
  severity: Pick<typeof Monaco.MarkerSeverity, "Error" | "Warning">,
  lineText: (line: number) => string | undefined = () => undefined,
): Monaco.editor.IMarkerData[] {
  return diagnostics.map((d) => {
    const text = lineText(d.line);
    const column = text === undefined ? d.column : editorColumnOf(text, d.column);
    return {
      severity: d.severity === "error" ? severity.Error : severity.Warning,
      message: d.message,
      startLineNumber: d.line,
      endLineNumber: d.line,
      startColumn: column,
      endColumn: column + 5,
    };
  });
}
