import type { ReactNode } from "react";
import { useMonacoLoad } from "./monaco";
import { LoadFailure } from "./ChunkSlot";

// An editor's place: its waiting state until the code editor's chunk is here,
// the failure with a retry when it could not be fetched, then the editor.
export function MonacoGate({ waiting, children }: { waiting: ReactNode; children: ReactNode }) {
  const { state, retry } = useMonacoLoad();
  if (state === "failed") return <LoadFailure onRetry={retry} />;
  return <>{state === "ready" ? children : waiting}</>;
}
