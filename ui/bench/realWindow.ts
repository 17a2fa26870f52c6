// What the real window's figures share: a window of its own with a fresh home
// folder, and the small sums the figures are printed with.
import { readFileSync } from "node:fs";
import { openProgramWindow } from "../e2e/fixtures/programWindow";

export const windowBinary = process.env.VELTRIN_UI_WINDOW;

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const loadNow = () => `load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`;
export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The value that this share of the values does not exceed.
export const percentile = (values: number[], share: number) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(share * values.length) - 1)];

// A window of its own with a fresh home folder; data files by name.
export const openWindow = (
  settings: string | null,
  dataFiles: Record<string, string> = {},
  options: { reducedMotion?: boolean } = {},
) => openProgramWindow(windowBinary!, settings, dataFiles, options);
