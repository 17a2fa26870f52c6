import { useAppStore } from "./useAppStore";
import type { AppStore } from "./store";

declare global {
  interface Window {
    __veltrinStoreProbe?: { state: () => AppStore };
  }
}

// Pages served by the HTTP test front end let end-to-end tests read the store,
// for state that no view shows yet (the open tabs). The real window's page never has it.
export function exposeStoreToTestFrontend(page: Window): void {
  if (page.__VELTRIN__?.transport !== "http") return;
  page.__veltrinStoreProbe = { state: () => useAppStore.getState() };
}
