import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShellHandlers } from "../shell/bindings";
import type { AppSettings } from "../shell/records";
import { defaultSettingsWithoutFirstRun } from "../shell/records";
import type { EditorTab } from "./editorSlice";
import { compileCommandOf, makeRunRequests, TerminalSession, terminalLines, terminalOptionsOf } from "./terminalSession";

const esc = "\x1b";

function fakeWidget() {
  const written: string[] = [];
  let typed: (data: string) => void = () => undefined;
  let resized: (size: { rows: number; cols: number }) => void = () => undefined;
  const widget = {
    rows: 24,
    cols: 80,
    write: (text: string) => void written.push(text),
    onData: (handler: (data: string) => void) => {
      typed = handler;
      return { dispose: () => (typed = () => undefined) };
    },
    onResize: (handler: (size: { rows: number; cols: number }) => void) => {
      resized = handler;
      return { dispose: () => (resized = () => undefined) };
    },
    dispose: vi.fn(),
  };
  // What a fit does when it gives the widget a new size.
  const fit = (rows: number, cols: number) => {
    widget.rows = rows;
    widget.cols = cols;
    resized({ rows, cols });
  };
  return { widget, written, type: (data: string) => typed(data), fit };
}

function fakeShell(options: { spawnError?: string; holdWrites?: boolean } = {}) {
  const stdin: string[] = [];
  // With holdWrites, each write stays under way until the test lets it end.
  const held: (() => void)[] = [];
  const kill = vi.fn(async () => undefined);
  const release = vi.fn();
  let handlers: ShellHandlers = {};
  let finishSpawn: () => void = () => undefined;
  const spawned = new Promise<void>((resolve) => (finishSpawn = resolve));
  // Keys and sizes in the order the shell got them.
  const calls: string[] = [];
  const write = (data: string) => {
    stdin.push(data);
    calls.push(`key ${data}`);
    return options.holdWrites ? new Promise<void>((resolve) => held.push(resolve)) : Promise.resolve();
  };
  const resize = async (rows: number, cols: number) => void calls.push(`size ${rows}x${cols}`);
  const spawnShell = vi.fn(async (h: ShellHandlers) => {
    handlers = h;
    await spawned;
    if (options.spawnError) throw options.spawnError;
    return { write, kill, resize, release };
  });
  return { spawnShell, stdin, calls, kill, release, handlers: () => handlers, finishSpawn, endWrite: () => held.shift()?.() };
}

async function started(preferTerminalRun = false, temp?: () => Promise<[string, string]>) {
  const w = fakeWidget();
  const shell = fakeShell();
  const writeTempCode = vi.fn(temp ?? (async () => ["/tmp/mird_ide_runner/u.cpp", "/tmp/mird_ide_runner/u.exe"] as [string, string]));
  const session = new TerminalSession(w.widget, { spawnShell: shell.spawnShell, writeTempCode });
  const start = session.start(preferTerminalRun);
  shell.finishSpawn();
  await start;
  return { ...w, shell, session, writeTempCode };
}

const settings: AppSettings = { isFirstRun: false, ...defaultSettingsWithoutFirstRun(), compilerFlags: ["-O2", "-std=c++17"] };

describe("terminal lines", () => {
  it("are the exact texts with their colours", () => {
    expect(terminalLines.banner).toBe(`${esc}[1;34m[Veltrin IDE Terminal]${esc}[0m 终端已就绪。\r\n`);
    expect(terminalLines.exited).toBe(`\r\n${esc}[1;31m[Process Exited]${esc}[0m\r\n`);
    expect(terminalLines.shellError("x")).toBe(`\r\n${esc}[1;31m[Error] ${esc}[0mx\r\n`);
    expect(terminalLines.initError("x")).toBe(`\r\n${esc}[1;31m[Terminal Init Error] ${esc}[0mx\r\n`);
    expect(terminalLines.runStart).toBe(`\r\n${esc}[1;36m[System]${esc}[0m 正在准备终端运行...\r\n`);
    expect(terminalLines.tempFileError("x")).toBe(`\r\n${esc}[1;31m[Error]${esc}[0m x\r\n`);
  });

  it.each([
    [{ compilerPath: "", compilerFlags: ["-O2", "-std=c++17"] }, 'g++ -O2 -std=c++17 "/s.cpp" -o "/s.exe"\r\n'],
    [{ compilerPath: "/opt/g++", compilerFlags: [] }, '/opt/g++  "/s.cpp" -o "/s.exe"\r\n'],
  ])("compile command for %j", (s, expected) => {
    expect(compileCommandOf(s, "/s.cpp", "/s.exe")).toBe(expected);
  });
});

describe("terminal session", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("writes the banner, the hint only with the terminal preference, and starts the scoped shell", async () => {
    const plain = await started(false);
    expect(plain.written).toStrictEqual([terminalLines.banner]);
    expect(plain.session.hasShell()).toBe(true);
    const prefer = await started(true);
    expect(prefer.written).toStrictEqual([terminalLines.banner, terminalLines.preferHint]);
  });

  it("tells the shell the widget's size once it runs and after every fit, in order with the keys", async () => {
    const w = fakeWidget();
    const shell = fakeShell();
    const session = new TerminalSession(w.widget, { spawnShell: shell.spawnShell, writeTempCode: vi.fn() });
    const start = session.start(false);
    w.fit(30, 100);
    shell.finishSpawn();
    await start;
    w.type("ls\r");
    w.fit(41, 133);
    w.type("x");
    await vi.advanceTimersByTimeAsync(0);
    session.dispose();
    w.fit(10, 20);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls).toStrictEqual(["size 30x100", "key ls\r", "size 41x133", "key x"]);
  });

  it("shows a failed start and stays without a shell", async () => {
    const w = fakeWidget();
    const shell = fakeShell({ spawnError: "Command plugin:shell|spawn not allowed by ACL" });
    const session = new TerminalSession(w.widget, { spawnShell: shell.spawnShell, writeTempCode: vi.fn() });
    const start = session.start(false);
    shell.finishSpawn();
    await start;
    expect(w.written.at(-1)).toBe(terminalLines.initError("Command plugin:shell|spawn not allowed by ACL"));
    expect(session.hasShell()).toBe(false);
  });

  it("passes output and keys through unchanged while the shell runs, and reports its end and errors", async () => {
    const t = await started();
    t.shell.handlers().onStdout!("$ ");
    t.shell.handlers().onStderr!("warn\n");
    t.type("ls\r");
    t.shell.handlers().onError!("broken pipe");
    t.shell.handlers().onClose!({ code: 0, signal: null });
    t.type("after\r");
    await vi.runAllTimersAsync();
    expect(t.written.slice(1)).toStrictEqual(["$ ", "warn\n", terminalLines.shellError("broken pipe"), terminalLines.exited]);
    expect(t.shell.stdin).toStrictEqual(["ls\r"]);
    expect(t.session.hasShell()).toBe(false);
  });

  it("sends the keys one write at a time, so they reach the shell in the order typed", async () => {
    const w = fakeWidget();
    const shell = fakeShell({ holdWrites: true });
    const session = new TerminalSession(w.widget, { spawnShell: shell.spawnShell, writeTempCode: vi.fn() });
    const start = session.start(false);
    shell.finishSpawn();
    await start;
    for (const key of ["2", "0", " ", "2", "2", "\r"]) w.type(key);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.stdin).toStrictEqual(["2"]);
    shell.endWrite();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.stdin).toStrictEqual(["2", "0"]);
    for (let i = 0; i < 4; ++i) {
      shell.endWrite();
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(shell.stdin.join("")).toBe("20 22\r");
  });

  it("compiles in the shell, then types the program path 800 ms later", async () => {
    const t = await started();
    await t.session.compileAndRun("int main(){}", settings);
    const command = 'g++ -O2 -std=c++17 "/tmp/mird_ide_runner/u.cpp" -o "/tmp/mird_ide_runner/u.exe"\r\n';
    expect(t.writeTempCode).toHaveBeenCalledWith("int main(){}");
    expect(t.written.slice(1)).toStrictEqual([
      terminalLines.runStart,
      `> ${command}`,
      `${esc}[1;36m[System]${esc}[0m 编译完成将自动运行 /tmp/mird_ide_runner/u.exe，你可以在下方直接输入测试数据。\r\n`,
    ]);
    // The shell's size, told when it started, goes first.
    await vi.advanceTimersByTimeAsync(0);
    expect(t.shell.calls).toStrictEqual(["size 24x80", `key ${command}`]);
    await vi.advanceTimersByTimeAsync(799);
    expect(t.shell.stdin).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.shell.stdin).toStrictEqual([command, '"/tmp/mird_ide_runner/u.exe"\r\n']);
  });

  it("shows a failed temporary file and sends nothing to the shell", async () => {
    const t = await started(false, async () => {
      throw "Failed to write source code: No space left on device (os error 28)";
    });
    await t.session.compileAndRun("x", settings);
    await vi.runAllTimersAsync();
    expect(t.written.slice(1)).toStrictEqual([
      terminalLines.runStart,
      terminalLines.tempFileError("Failed to write source code: No space left on device (os error 28)"),
    ]);
    expect(t.shell.stdin).toStrictEqual([]);
  });

  it("teardown kills and releases the shell and disposes the widget; a shell that arrives after teardown too", async () => {
    const t = await started();
    t.session.dispose();
    expect(t.shell.kill).toHaveBeenCalledTimes(1);
    expect(t.shell.release).toHaveBeenCalledTimes(1);
    expect(t.widget.dispose).toHaveBeenCalledTimes(1);

    const w = fakeWidget();
    const shell = fakeShell();
    const late = new TerminalSession(w.widget, { spawnShell: shell.spawnShell, writeTempCode: vi.fn() });
    const start = late.start(false);
    late.dispose();
    shell.finishSpawn();
    await start;
    expect(shell.kill).toHaveBeenCalledTimes(1);
    expect(shell.release).toHaveBeenCalledTimes(1);
    expect(late.hasShell()).toBe(false);
  });
});

describe("run requests", () => {
  const tab = (id: string, code: string): EditorTab => ({
    id,
    title: `${id}.cpp`,
    code,
    isModified: false,
    testcases: [],
    runResult: null,
  });
  const state = (signal: number, activeTabId = "a") => ({
    terminalRunSignal: signal,
    tabs: [tab("a", "code a"), tab("b", "code b")],
    activeTabId,
    settings,
  });
  const fakeSession = (hasShell: boolean) => {
    const runs: string[] = [];
    return {
      runs,
      session: { hasShell: () => hasShell, compileAndRun: async (code: string) => void runs.push(code) } as never as TerminalSession,
    };
  };

  it("acts once per evaluation however far the signal rose, and not on the value it started with", () => {
    const requests = makeRunRequests(2);
    const s = fakeSession(true);
    requests.evaluate(s.session, state(2));
    requests.evaluate(s.session, state(4));
    requests.evaluate(s.session, state(4));
    requests.evaluate(s.session, state(5, "b"));
    expect(s.runs).toStrictEqual(["code a", "code b"]);
  });

  it("keeps a request waiting while no shell runs, and uses it up when no tab is active", () => {
    const requests = makeRunRequests(0);
    const none = fakeSession(false);
    const running = fakeSession(true);
    requests.evaluate(null, state(1));
    requests.evaluate(none.session, state(1));
    requests.evaluate(running.session, state(1, "gone"));
    requests.evaluate(running.session, state(1));
    expect(none.runs).toStrictEqual([]);
    expect(running.runs).toStrictEqual([]);
    requests.evaluate(running.session, state(2));
    expect(running.runs).toStrictEqual(["code a"]);
  });
});

describe("terminal widget settings", () => {
  it.each([
    [{ theme: "OneDarkPro", fontFamily: "", fontSize: 0 }, "#abb2bf", "#528bff", "Cascadia Mono, monospace", 14],
    [{ theme: "GitHubLight", fontFamily: "Fira Code", fontSize: 16 }, "#24292e", "#044289", "Fira Code, monospace", 16],
    [{ theme: "Solarized", fontFamily: "DejaVu Sans Mono, monospace", fontSize: 12 }, "#24292e", "#044289", "DejaVu Sans Mono, monospace", 12],
  ])("for %j", (s, foreground, cursor, fontFamily, fontSize) => {
    expect(terminalOptionsOf(s)).toMatchObject({
      theme: { background: "transparent", foreground, cursor },
      fontFamily,
      fontSize,
      cursorBlink: true,
      convertEol: true,
    });
  });
});
