import type { ThemeId } from "./records";

export function otherTheme(theme: string): ThemeId {
  return theme === "GitHubLight" ? "OneDarkPro" : "GitHubLight";
}
