// The views the shell hosts, each from the folder of the area that owns it.
// Those of the start page come with the page; the others load when first shown.
import { lazyNamed } from "./afterPaint";

export { ProblemViewer as StatementViewer } from "../problems/ProblemViewer";
export { EditorTabs } from "../editor/EditorTabs";
export { CodeEditor } from "../editor/CodeEditor";
export { RunnerPanel } from "../editor/RunnerPanel";
export { ContestBanner } from "../settings/ContestBanner";
export const StressView = lazyNamed(async () => (await import("../stress/StressView")).StressView);
export const ProblemBank = lazyNamed(async () => (await import("../problems/ProblemBank")).ProblemBank);
export const CoachView = lazyNamed(async () => (await import("../coach/CoachView")).CoachView);
export const SettingsView = lazyNamed(async () => (await import("../settings/SettingsView")).SettingsView);
export const SetupWizard = lazyNamed(async () => (await import("../setup/SetupWizard")).SetupWizard);
