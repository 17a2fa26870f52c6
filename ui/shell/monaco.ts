import { loader } from "@monaco-editor/react";
import { useEffect, useState } from "react";
import { afterFirstPaint } from "./afterPaint";

// The editor component must never fetch from outside: before the bundled copy is
// handed over, any loader request resolves to our own origin.
export function keepMonacoLocal(): void {
  loader.config({ paths: { vs: "/assets/vs" } });
}

// Editors await this before their first mount; the module system loads the chunk
// once, and not before the shell has painted.
export async function loadMonaco() {
  await afterFirstPaint();
  const { monaco } = await import("./monacoLocal");
  loader.config({ monaco });
  return monaco;
}

// The bundled editor must be handed to the component before its first mount,
// or the component would go looking for it elsewhere.
export function useMonacoReady(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    loadMonaco().then(
      () => live && setReady(true),
      (error) => console.error("Failed to load the code editor:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return ready;
}
