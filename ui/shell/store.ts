import { create, type StoreApi, type UseBoundStore } from "zustand";
import { createShellSlice, type ShellSlice } from "./shellSlice";
import { createEditorSlice, type EditorSlice } from "../editor/editorSlice";
import { createTerminalSlice, type TerminalSlice } from "../editor/terminalSlice";
import { createProblemSlice, type ProblemSlice } from "../problems/problemSlice";
import { createStressSlice, type StressSlice } from "../stress/stressSlice";
import type { StoreDeps } from "./storeDeps";

export type AppStore = ShellSlice & ProblemSlice & EditorSlice & StressSlice & TerminalSlice;

export type AppStoreHook = UseBoundStore<StoreApi<AppStore>>;

export function createAppStore(deps: StoreDeps): AppStoreHook {
  return create<AppStore>()((...a) => ({
    ...createShellSlice(deps)(...a),
    ...createProblemSlice(deps)(...a),
    ...createEditorSlice(deps)(...a),
    ...createStressSlice(deps)(...a),
    ...createTerminalSlice(deps)(...a),
  }));
}
