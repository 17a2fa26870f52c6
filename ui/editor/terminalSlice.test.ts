import { describe, expect, it } from "vitest";
import { createAppStore } from "../shell/store";
import type { BackendApi } from "../shell/backendApi";
import type { TerminalCommandResult } from "../shell/records";

function setup(runTerminalCommand: (command: string, cwd?: string) => Promise<TerminalCommandResult>) {
  let n = 0;
  const calls: unknown[][] = [];
  const store = createAppStore({
    api: {
      runTerminalCommand: (...args: [string, string?]) => {
        calls.push(args);
        return runTerminalCommand(...args);
      },
    } as unknown as BackendApi,
    page: {
      root: () => document.documentElement,
      storage: () => window.localStorage,
      newId: () => `id-${++n}`,
      now: () => new Date("2026-03-04T05:06:07.089Z"),
      logError: () => undefined,
    },
  });
  return { store, calls };
}

const reply = (fields: Partial<TerminalCommandResult> = {}): TerminalCommandResult => ({
  exitCode: 0,
  stdout: "out",
  stderr: "",
  durationMs: 7,
  ...fields,
});

describe("terminal slice", () => {
  it("starts with the sample log entry and signal 0; each trigger raises the signal by one", () => {
    const { store } = setup(async () => reply());
    const s = store.getState();
    expect(s.terminalRunSignal).toBe(0);
    expect(s.terminalHistory).toStrictEqual(["g++ --version"]);
    expect(s.terminalLogs).toHaveLength(1);
    expect(s.terminalLogs[0]).toMatchObject({ id: "init-1", command: "g++ --version", exitCode: 0, durationMs: 12 });
    expect(s.terminalLogs[0].stdout.split("\n")[0]).toBe("g++ (MinGW-W64 x86_64-posix-seh) 13.1.0");
    s.triggerTerminalRun();
    s.triggerTerminalRun();
    expect(store.getState().terminalRunSignal).toBe(2);
  });

  it.each([["   "], [""]])("ignores the blank command %j", async (command) => {
    const { store, calls } = setup(async () => reply());
    await store.getState().executeTerminalCommand(command);
    expect(calls).toStrictEqual([]);
    expect(store.getState().terminalLogs).toHaveLength(1);
  });

  it.each([["  CLS  "], ["clear"]])("%j empties the log without the back end and keeps the history", async (command) => {
    const { store, calls } = setup(async () => reply());
    await store.getState().executeTerminalCommand(command);
    expect(calls).toStrictEqual([]);
    expect(store.getState().terminalLogs).toStrictEqual([]);
    expect(store.getState().terminalHistory).toStrictEqual(["g++ --version"]);
  });

  it("logs a reply with the untrimmed text, moves the command to the front of the history", async () => {
    const { store, calls } = setup(async () => reply({ exitCode: 3, stdout: "a", stderr: "b", durationMs: 40 }));
    await store.getState().executeTerminalCommand(" ls ");
    await store.getState().executeTerminalCommand("g++ --version");
    expect(calls).toStrictEqual([[" ls "], ["g++ --version"]]);
    const { terminalLogs, terminalHistory, isTerminalRunning } = store.getState();
    expect(terminalLogs[1]).toStrictEqual({
      id: "id-1",
      command: " ls ",
      stdout: "a",
      stderr: "b",
      exitCode: 3,
      timestamp: new Date("2026-03-04T05:06:07.089Z").toLocaleTimeString(),
      durationMs: 40,
    });
    expect(terminalHistory).toStrictEqual(["g++ --version", " ls "]);
    expect(isTerminalRunning).toBe(false);
  });

  it("keeps at most 50 history entries, dropping the oldest", async () => {
    const { store } = setup(async () => reply());
    for (let i = 1; i <= 50; ++i) await store.getState().executeTerminalCommand(`c${i}`);
    const history = store.getState().terminalHistory;
    expect(history).toHaveLength(50);
    expect(history[0]).toBe("c50");
    expect(history[49]).toBe("c1");
    expect(history).not.toContain("g++ --version");
  });

  it("logs a rejection with exit code -1 and leaves the history alone", async () => {
    const { store } = setup(async () => {
      throw "Failed to execute command: No such file or directory (os error 2)";
    });
    const run = store.getState().executeTerminalCommand("x");
    expect(store.getState().isTerminalRunning).toBe(true);
    await run;
    const { terminalLogs, terminalHistory, isTerminalRunning } = store.getState();
    expect(terminalLogs[1]).toMatchObject({
      command: "x",
      stdout: "",
      stderr: "Failed to execute command: No such file or directory (os error 2)",
      exitCode: -1,
      durationMs: 0,
    });
    expect(terminalHistory).toStrictEqual(["g++ --version"]);
    expect(isTerminalRunning).toBe(false);
  });

  it("appends the reply to the log as it stands when the reply arrives", async () => {
    let finish: (r: TerminalCommandResult) => void = () => undefined;
    const { store } = setup(() => new Promise((resolve) => (finish = resolve)));
    const run = store.getState().executeTerminalCommand("slow");
    store.getState().clearTerminal();
    finish(reply());
    await run;
    expect(store.getState().terminalLogs.map((e) => e.command)).toStrictEqual(["slow"]);
  });
});
