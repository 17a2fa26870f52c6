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
let loaded = false;

export async function loadMonaco() {
  await afterFirstPaint();
  const { monaco } = await import("./monacoLocal");
  loader.config({ monaco });
  loaded = true;
  return monaco;
}

export type MonacoLoad = { state: "waiting" | "ready" | "failed"; retry: () => void };

// The bundled editor must be handed to the component before its first mount,
// or the component would go looking for it elsewhere. A chunk that failed is
// fetched again on retry, and by the next editor that mounts.
export function useMonacoLoad(): MonacoLoad {
  // Once the chunk is here, a new editor shows at once, with no waiting state between.
  const [state, setState] = useState<MonacoLoad["state"]>(() => (loaded ? "ready" : "waiting"));
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    loadMonaco().then(
      () => live && setState("ready"),
      (error) => {
        console.error("Failed to load the code editor:", error);
        if (live) setState("failed");
      },
    );
    return () => {
      live = false;
    };
  }, [attempt]);
  const retry = () => {
    setState("waiting");
    setAttempt((n) => n + 1);
  };
  return { state, retry };
}
