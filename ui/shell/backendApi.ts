import type { Invoke, Listen } from "./bindings";
import { defaultBindings } from "./bindings";
import {
  defaultSettingsWithoutFirstRun,
  type AppSettings,
  type ChatMessage,
  type Diagnostic,
  type Problem,
  type RunResult,
  type SolveRecord,
  type StressResult,
  type TerminalCommandResult,
  type TestCaseInput,
  type ToolchainInfo,
  type ToolchainProgress,
  type TrainingSession,
} from "./records";

export interface BridgeDeps {
  invoke: Invoke;
  openWindow: (url: string, target: string) => void;
  logError: (...parts: unknown[]) => void;
}

// Keys whose value the caller left out are not sent at all, so the back end
// reads them as "no value given".
function argsOf(keys: readonly string[], values: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    if (i < values.length && values[i] !== undefined) args[key] = values[i];
  });
  return args;
}

export function makeBackendApi(deps: BridgeDeps) {
  const call = <T>(command: string, keys: readonly string[] = [], values: readonly unknown[] = []) =>
    keys.length === 0 ? (deps.invoke(command) as Promise<T>) : (deps.invoke(command, argsOf(keys, values)) as Promise<T>);

  return {
    async getSettings(): Promise<AppSettings> {
      try {
        return await call<AppSettings>("get_settings");
      } catch {
        return defaultSettingsWithoutFirstRun();
      }
    },
    async updateSettings(settings: AppSettings): Promise<void> {
      await call("update_settings", ["settings"], [settings]);
    },
    getProblems: () => call<Problem[]>("get_problems"),
    async saveProblemsList(problems: Problem[]): Promise<void> {
      await call("save_problems_list", ["problems"], [problems]);
    },
    fetchProblemOnline: (problemId: string) => call<Problem>("fetch_problem_online", ["problemId"], [problemId]),
    toggleFavoriteProblem: (problemId: string) =>
      call<Problem[]>("toggle_favorite_problem", ["problemId"], [problemId]),
    getSolves: () => call<SolveRecord[]>("get_solves"),
    recordSolveEntry: (solve: SolveRecord) => call<SolveRecord[]>("record_solve_entry", ["solve"], [solve]),
    getSessions: () => call<TrainingSession[]>("get_sessions"),
    async saveSessionsList(sessions: TrainingSession[]): Promise<void> {
      await call("save_sessions_list", ["sessions"], [sessions]);
    },
    runCode: (
      sourceCode: string,
      testcases: TestCaseInput[],
      compilerPath?: string,
      flags?: string[],
      timeLimitMs?: number,
    ) =>
      call<RunResult>(
        "run_code",
        ["sourceCode", "testcases", "compilerPath", "flags", "timeLimitMs"],
        [sourceCode, testcases, compilerPath, flags, timeLimitMs],
      ),
    runStressTest: (
      solCode: string,
      bruteCode: string,
      genCode: string,
      maxRounds: number,
      timeLimitMs?: number,
      compilerPath?: string,
      flags?: string[],
    ) =>
      call<StressResult>(
        "run_stress_test",
        ["solCode", "bruteCode", "genCode", "maxRounds", "timeLimitMs", "compilerPath", "flags"],
        [solCode, bruteCode, genCode, maxRounds, timeLimitMs, compilerPath, flags],
      ),
    writeTempCode: (sourceCode: string, extension?: string) =>
      call<[string, string]>("write_temp_code", ["sourceCode", "extension"], [sourceCode, extension]),
    checkSyntax: (sourceCode: string, compilerPath: string, flags: string[]) =>
      call<Diagnostic[]>("check_syntax", ["sourceCode", "compilerPath", "flags"], [sourceCode, compilerPath, flags]),
    async openUrl(url: string): Promise<void> {
      try {
        await call("open_url", ["url"], [url]);
      } catch (error) {
        deps.logError("Failed to open url:", error);
        deps.openWindow(url, "_blank");
      }
    },
    runTerminalCommand: (command: string, cwd?: string) =>
      call<TerminalCommandResult>("run_terminal_command", ["command", "cwd"], [command, cwd]),
    chatWithAi: (messages: ChatMessage[], baseUrl?: string, apiKey?: string, model?: string) =>
      call<string>("chat_with_ai", ["messages", "baseUrl", "apiKey", "model"], [messages, baseUrl, apiKey, model]),
    detectToolchain: () => call<ToolchainInfo>("detect_toolchain"),
    installToolchain: () => call<ToolchainInfo>("install_toolchain"),
  };
}

export type BackendApi = ReturnType<typeof makeBackendApi>;

export function makeToolchainProgress(listen: Listen) {
  return (callback: (progress: ToolchainProgress) => void) =>
    listen<ToolchainProgress>("veltrin://toolchain-progress", (event) => callback(event.payload));
}

export const backendApi: BackendApi = makeBackendApi({
  invoke: (command, args) => defaultBindings().invoke(command, args),
  openWindow: (url, target) => {
    window.open(url, target);
  },
  logError: (...parts) => console.error(...parts),
});

export const onToolchainProgress = makeToolchainProgress((event, handler) => defaultBindings().listen(event, handler));
