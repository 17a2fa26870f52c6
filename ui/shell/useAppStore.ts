import { backendApi } from "./backendApi";
import { createAppStore } from "./store";
import { browserPage } from "./storeDeps";

// The page's one store, made when the script loads so the first paint already has the saved theme.
export const useAppStore = createAppStore({ api: backendApi, page: browserPage() });
