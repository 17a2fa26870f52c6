import { loader } from "@monaco-editor/react";

// The editor component must never fetch from outside: before the bundled copy is
// handed over, any loader request resolves to our own origin.
export function keepMonacoLocal(): void {
  loader.config({ paths: { vs: "/assets/vs" } });
}

// Editors await this before their first mount; the module system loads the chunk once.
export async function loadMonaco() {
  const { monaco } = await import("./monacoLocal");
  loader.config({ monaco });
  return monaco;
}
