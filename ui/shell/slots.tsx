// The views the shell hosts, each from the folder of the area that owns it.
// Those of the start page come with the page; the others load when first shown.
import { lazyNamed, loadableView } from "./afterPaint";

export { ProblemViewer as StatementViewer } from "../problems/ProblemViewer";
export { EditorTabs } from "../editor/EditorTabs";
export { CodeEditor } from "../editor/CodeEditor";
export { RunnerPanel } from "../editor/RunnerPanel";
export { ContestBanner } from "../settings/ContestBanner";
export const StressView = loadableView(async () => (await import("../stress/StressView")).StressView);
export const ProblemBank = loadableView(async () => (await import("../problems/ProblemBank")).ProblemBank);
export const CoachView = loadableView(async () => (await import("../coach/CoachView")).CoachView);
export const SettingsView = loadableView(async () => (await import("../settings/SettingsView")).SettingsView);
export const SetupWizard = lazyNamed(async () => (await import("../setup/SetupWizard")).SetupWizard);
