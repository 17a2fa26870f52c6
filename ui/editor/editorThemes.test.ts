import { describe, expect, it } from "vitest";
import { defineEditorThemes, editorOptionsOf, editorThemeOf, markersOf } from "./editorThemes";

const severity = { Error: 8, Warning: 4 } as const;

describe("editor themes", () => {
  it("registers both themes on the component's handle, and nothing without one", () => {
    const defined = new Map<string, { base: string; rules: { token: string }[]; colors: Record<string, string> }>();
    const handle = { editor: { defineTheme: (id: string, data: never) => void defined.set(id, data) } };
    defineEditorThemes(null);
    defineEditorThemes(handle as never);
    expect([...defined.keys()]).toStrictEqual(["mird-dark-theme", "mird-light-theme"]);
    expect(defined.get("mird-dark-theme")).toMatchObject({ base: "vs-dark", inherit: true });
    expect(defined.get("mird-light-theme")).toMatchObject({ base: "vs", inherit: true });
    expect(defined.get("mird-dark-theme")!.rules).toContainEqual({ token: "keyword", foreground: "c678dd", fontStyle: "bold" });
    expect(defined.get("mird-light-theme")!.colors["editor.selectionBackground"]).toBe("#add6ff80");
  });

  it.each([
    ["GitHubLight", "mird-light-theme"],
    ["OneDarkPro", "mird-dark-theme"],
    ["Solarized", "mird-dark-theme"],
  ])("theme %s picks %s", (theme, expected) => {
    expect(editorThemeOf(theme)).toBe(expected);
  });

  it.each([
    [{ fontSize: 0, fontFamily: "" }, 14, "Cascadia Mono, Consolas, monospace"],
    [{ fontSize: 18, fontFamily: "Fira Code" }, 18, "Fira Code, Consolas, monospace"],
  ])("editor options for %j", (settings, size, family) => {
    const options = editorOptionsOf(settings);
    expect(options).toMatchObject({
      fontSize: size,
      fontFamily: family,
      minimap: { enabled: true, scale: 0.75 },
      tabSize: 4,
      insertSpaces: true,
      renderWhitespace: "selection",
      padding: { top: 8, bottom: 8 },
      scrollBeyondLastLine: false,
      automaticLayout: true,
    });
  });

  it("marks five columns from the diagnostic's column, errors as errors and the rest as warnings", () => {
    const markers = markersOf(
      [
        { line: 3, column: 7, message: "expected ';'", severity: "error" },
        { line: 9, column: 1, message: "unused", severity: "warning" },
        { line: 2, column: 2, message: "n", severity: "note" },
      ],
      severity,
    );
    expect(markers[0]).toStrictEqual({
      severity: 8,
      message: "expected ';'",
      startLineNumber: 3,
      endLineNumber: 3,
      startColumn: 7,
      endColumn: 12,
    });
    expect(markers.map((m) => m.severity)).toStrictEqual([8, 4, 4]);
  });
});
