import type { AppSettings, ToolchainInfo, ToolchainProgress } from "../shell/records";

export const wizardStepCount = 6;

export const defaultTemplate = [
  "#include <iostream>",
  "using namespace std;",
  "",
  "int main() {",
  "    // Write your code here",
  "    return 0;",
  "}",
].join("\n");

export const noToolchain: ToolchainInfo = { variant: "none", gppPath: null, version: null };

export interface WizardChoices {
  theme: string;
  enableCodeTemplate: boolean;
  codeTemplate: string;
  aiApiKey: string;
  preferTerminalRun: boolean;
}

// Terminal run is not taken from the settings: the wizard always offers the judge first.
export function initialChoices(settings: AppSettings): WizardChoices {
  return {
    theme: settings.theme || "OneDarkPro",
    enableCodeTemplate: settings.enableCodeTemplate ?? false,
    codeTemplate: settings.codeTemplate || defaultTemplate,
    aiApiKey: settings.aiApiKey ?? "",
    preferTerminalRun: false,
  };
}

export function finalSettings(choices: WizardChoices): Partial<AppSettings> {
  return { ...choices, isFirstRun: false };
}

// A download without a declared length keeps the last percent.
export function percentAfter(percent: number, progress: ToolchainProgress): number {
  if (progress.phase !== "download" || !progress.total) return percent;
  return Math.min(100, Math.round((progress.downloaded * 100) / progress.total));
}

// The compiler path worth saving from an install reply; a system compiler is only shown.
export function installedCompilerPath(info: ToolchainInfo): string | null {
  return info.gppPath && (info.variant === "appdata" || info.variant === "bundled") ? info.gppPath : null;
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export type ProgressLine = { text: string; barPercent: number; downloading: boolean };

export function progressLine(phase: string, percent: number): ProgressLine {
  if (phase === "download") return { text: `下载中 ${percent}%`, barPercent: Math.max(4, percent), downloading: true };
  const text = phase === "verify" ? "校验完整性 (sha256)..." : phase === "extract" ? "解压工具链..." : "";
  return { text, barPercent: 100, downloading: false };
}
