import { describe, expect, it, vi } from "vitest";
import { makeBackendApi, makeToolchainProgress } from "./backendApi";
import type { Listen } from "./bindings";

function recordingApi(reply: (command: string) => Promise<unknown> = async () => null) {
  const calls: { command: string; args: Record<string, unknown> | undefined; argCount: number }[] = [];
  const openWindow = vi.fn();
  const logError = vi.fn();
  const api = makeBackendApi({
    invoke: (...params: [string, Record<string, unknown>?]) => {
      calls.push({ command: params[0], args: params[1], argCount: params.length });
      return reply(params[0]);
    },
    openWindow,
    logError,
  });
  return { api, calls, openWindow, logError };
}

describe("backendApi", () => {
  const s = { theme: "GitHubLight" } as never;
  const cases: [string, (api: ReturnType<typeof makeBackendApi>) => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
    ["getSettings", (a) => a.getSettings(), "get_settings", undefined],
    ["updateSettings", (a) => a.updateSettings(s), "update_settings", { settings: s }],
    ["getProblems", (a) => a.getProblems(), "get_problems", undefined],
    ["saveProblemsList", (a) => a.saveProblemsList([]), "save_problems_list", { problems: [] }],
    ["fetchProblemOnline", (a) => a.fetchProblemOnline("P1"), "fetch_problem_online", { problemId: "P1" }],
    ["toggleFavoriteProblem", (a) => a.toggleFavoriteProblem("P2"), "toggle_favorite_problem", { problemId: "P2" }],
    ["getSolves", (a) => a.getSolves(), "get_solves", undefined],
    ["recordSolveEntry", (a) => a.recordSolveEntry(s), "record_solve_entry", { solve: s }],
    ["getSessions", (a) => a.getSessions(), "get_sessions", undefined],
    ["saveSessionsList", (a) => a.saveSessionsList([]), "save_sessions_list", { sessions: [] }],
    [
      "runCode all",
      (a) => a.runCode("src", [], "g++", ["-O2"], 1000),
      "run_code",
      { sourceCode: "src", testcases: [], compilerPath: "g++", flags: ["-O2"], timeLimitMs: 1000 },
    ],
    ["runCode short", (a) => a.runCode("src", []), "run_code", { sourceCode: "src", testcases: [] }],
    [
      "runStressTest",
      (a) => a.runStressTest("s", "b", "g", 50, 2000, "g++", ["-O2"]),
      "run_stress_test",
      { solCode: "s", bruteCode: "b", genCode: "g", maxRounds: 50, timeLimitMs: 2000, compilerPath: "g++", flags: ["-O2"] },
    ],
    ["writeTempCode", (a) => a.writeTempCode("x", "cpp"), "write_temp_code", { sourceCode: "x", extension: "cpp" }],
    [
      "checkSyntax",
      (a) => a.checkSyntax("x", "g++", []),
      "check_syntax",
      { sourceCode: "x", compilerPath: "g++", flags: [] },
    ],
    ["openUrl", (a) => a.openUrl("https://a.b/"), "open_url", { url: "https://a.b/" }],
    ["runTerminalCommand without folder", (a) => a.runTerminalCommand("ls"), "run_terminal_command", { command: "ls" }],
    ["runTerminalCommand", (a) => a.runTerminalCommand("ls", "/tmp"), "run_terminal_command", { command: "ls", cwd: "/tmp" }],
    [
      "chatWithAi",
      (a) => a.chatWithAi([{ role: "user", content: "hi" }], undefined, "k"),
      "chat_with_ai",
      { messages: [{ role: "user", content: "hi" }], apiKey: "k" },
    ],
    ["detectToolchain", (a) => a.detectToolchain(), "detect_toolchain", undefined],
    ["installToolchain", (a) => a.installToolchain(), "install_toolchain", undefined],
  ];

  it.each(cases)("%s sends its command with exactly its keys", async (_name, run, command, args) => {
    const { api, calls } = recordingApi();
    await run(api);
    expect(calls).toHaveLength(1);
    expect(calls[0].command).toBe(command);
    expect(calls[0].args).toStrictEqual(args);
    if (args === undefined) expect(calls[0].argCount).toBe(1);
  });

  it("has no method for submit_problem", () => {
    const { api } = recordingApi();
    expect(Object.keys(api)).not.toContain("submitProblem");
    expect(Object.keys(api)).toHaveLength(19);
  });

  it("getSettings falls back to the built-in record without isFirstRun", async () => {
    const { api } = recordingApi(async () => {
      throw "boom";
    });
    const settings = await api.getSettings();
    expect(settings).not.toHaveProperty("isFirstRun");
    expect(settings).toStrictEqual({
      theme: "OneDarkPro",
      compilerPath: "g++",
      compilerFlags: ["-O2", "-std=c++17", "-Wall", "-Wextra"],
      enableCodeTemplate: false,
      codeTemplate: "",
      aiBaseUrl: "https://api.openai.com/v1",
      aiApiKey: "",
      aiModel: "gpt-4o-mini",
      preferTerminalRun: false,
      dailyGoal: 5,
      autoSave: true,
      fontSize: 14,
      fontFamily: "Cascadia Mono",
    });
  });

  it("openUrl logs and opens a new browser window when refused, and still resolves", async () => {
    const { api, openWindow, logError } = recordingApi(async () => {
      throw "Command open_url not found";
    });
    await expect(api.openUrl("https://x.y/")).resolves.toBeUndefined();
    expect(logError).toHaveBeenCalledWith("Failed to open url:", "Command open_url not found");
    expect(openWindow).toHaveBeenCalledWith("https://x.y/", "_blank");
  });

  it("passes other rejections on unchanged", async () => {
    const { api } = recordingApi(async () => {
      throw "invalid args `problems` for command `save_problems_list`: bad";
    });
    await expect(api.getProblems()).rejects.toBe("invalid args `problems` for command `save_problems_list`: bad");
    await expect(api.saveProblemsList([])).rejects.toBe(
      "invalid args `problems` for command `save_problems_list`: bad",
    );
  });

  it("resolves with the reply as given", async () => {
    const { api } = recordingApi(async () => ["/tmp/a.cpp", "/tmp/a.exe"]);
    await expect(api.writeTempCode("x")).resolves.toStrictEqual(["/tmp/a.cpp", "/tmp/a.exe"]);
  });
});

describe("onToolchainProgress", () => {
  it("subscribes to the progress event and hands over each payload", async () => {
    const handlers: ((m: { event: string; payload: unknown }) => void)[] = [];
    const unlisten = vi.fn();
    const listen = (async (event: string, handler: (m: { event: string; payload: unknown }) => void) => {
      expect(event).toBe("veltrin://toolchain-progress");
      handlers.push(handler);
      return unlisten;
    }) as Listen;
    const seen: unknown[] = [];
    const stop = await makeToolchainProgress(listen)((p) => seen.push(p));
    handlers[0]({ event: "veltrin://toolchain-progress", payload: { phase: "download", downloaded: 5, total: 10 } });
    expect(seen).toStrictEqual([{ phase: "download", downloaded: 5, total: 10 }]);
    stop();
    expect(unlisten).toHaveBeenCalled();
  });
});
