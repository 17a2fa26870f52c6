// The back end's records as the page reads them from JSON replies.

export type ThemeId = "OneDarkPro" | "GitHubLight";

export interface AppSettings {
  isFirstRun?: boolean | null;
  theme: string;
  compilerPath: string;
  compilerFlags: string[];
  enableCodeTemplate: boolean;
  codeTemplate: string;
  aiBaseUrl: string;
  aiApiKey: string;
  aiModel: string;
  preferTerminalRun: boolean;
  dailyGoal: number;
  autoSave: boolean;
  fontSize: number;
  fontFamily: string;
}

export interface Sample {
  input: string;
  output: string;
}

export interface Problem {
  id: string;
  title: string;
  oj: string;
  difficulty: string;
  tags: string[];
  timeLimitMs: number;
  memoryLimitKb: number;
  descriptionMd: string;
  inputFormat: string;
  outputFormat: string;
  samples: Sample[];
  hint: string;
  sourceUrl: string;
  isFavorite: boolean;
  lastPracticed: string | null;
}

export interface SolveRecord {
  id: string;
  problemId: string;
  oj: string;
  title: string;
  difficulty: string;
  solvedAt: string;
  timeMs: number;
  memoryKb: number;
  verdict: string;
}

export interface TrainingSession {
  id: string;
  title: string;
  date: string;
  problemIds: string[];
  completed: boolean;
}

export interface TestCaseInput {
  id: number;
  input: string;
  expectedOutput: string;
}

export interface TestCaseResult {
  id: number;
  input: string;
  expectedOutput: string;
  actualOutput: string;
  verdict: string;
  timeMs: number;
  memoryKb: number;
  errorMessage: string | null;
}

export interface RunResult {
  success: boolean;
  isCompilationError: boolean;
  compilerOutput: string;
  testcases: TestCaseResult[];
  overallVerdict: string;
  totalTimeMs: number;
  maxMemoryKb: number;
}

export interface StressRound {
  round: number;
  passed: boolean;
  input: string;
  solOutput: string;
  bruteOutput: string;
  errorMsg: string | null;
}

export interface StressResult {
  totalRounds: number;
  passedRounds: number;
  success: boolean;
  isCompilationError: boolean;
  compilerOutput: string;
  failedRound: StressRound | null;
}

export interface TerminalCommandResult {
  exitCode: number;
  stdout: string;
  stderr: string;
  durationMs: number;
}

export interface Diagnostic {
  line: number;
  column: number;
  message: string;
  severity: string;
}

export interface ToolchainInfo {
  variant: string;
  gppPath: string | null;
  version: string | null;
}

export interface ToolchainProgress {
  phase: string;
  downloaded: number;
  total: number | null;
}

export interface ChatMessage {
  role: string;
  content: string;
}

export const defaultAiBaseUrl = "https://api.openai.com/v1";

// The back end's defaults without `isFirstRun`; the store and the bridge's fallback start from these.
export function defaultSettingsWithoutFirstRun(): AppSettings {
  return {
    theme: "OneDarkPro",
    compilerPath: "g++",
    compilerFlags: ["-O2", "-std=c++17", "-Wall", "-Wextra"],
    enableCodeTemplate: false,
    codeTemplate: "",
    aiBaseUrl: defaultAiBaseUrl,
    aiApiKey: "",
    aiModel: "gpt-4o-mini",
    preferTerminalRun: false,
    dailyGoal: 5,
    autoSave: true,
    fontSize: 14,
    fontFamily: "Cascadia Mono",
  };
}
