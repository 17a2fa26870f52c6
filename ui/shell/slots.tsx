// Views hosted by the shell whose own work has not landed yet: each shows nothing
// until its component replaces the entry here.
export function StatementViewer(_props: { onClose: () => void }) {
  return null;
}
export { EditorTabs } from "../editor/EditorTabs";
export { CodeEditor } from "../editor/CodeEditor";
export { RunnerPanel } from "../editor/RunnerPanel";
export function StressView() {
  return null;
}
export function ProblemBank() {
  return null;
}
export function CoachView() {
  return null;
}
export function SettingsView() {
  return null;
}
export function ContestBanner() {
  return null;
}
export function SetupWizard() {
  return null;
}
