import type { BackendApi } from "./backendApi";

// What the store's actions need from outside: the bridge and the page around it.
export interface StoreDeps {
  api: BackendApi;
  page: PageHooks;
}

export interface PageHooks {
  // The document element whose `data-theme` picks the colours.
  root: () => HTMLElement;
  storage: () => Storage;
  newId: () => string;
  now: () => Date;
  logError: (...parts: unknown[]) => void;
}

export const themeStorageKey = "veltrin-saved-theme";

export function browserPage(): PageHooks {
  return {
    root: () => document.documentElement,
    storage: () => window.localStorage,
    newId: () => crypto.randomUUID(),
    now: () => new Date(),
    logError: (...parts) => console.error(...parts),
  };
}
