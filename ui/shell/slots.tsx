// The views the shell hosts, each from the folder of the area that owns it.
export { ProblemViewer as StatementViewer } from "../problems/ProblemViewer";
export { EditorTabs } from "../editor/EditorTabs";
export { CodeEditor } from "../editor/CodeEditor";
export { RunnerPanel } from "../editor/RunnerPanel";
export { StressView } from "../stress/StressView";
export { ProblemBank } from "../problems/ProblemBank";
export { CoachView } from "../coach/CoachView";
export { SettingsView } from "../settings/SettingsView";
export { ContestBanner } from "../settings/ContestBanner";
export { SetupWizard } from "../setup/SetupWizard";
