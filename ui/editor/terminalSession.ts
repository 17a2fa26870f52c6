import type { ITerminalOptions } from "@xterm/xterm";
import type { AppSettings } from "../shell/records";
import type { ShellChild, ShellHandlers } from "../shell/bindings";
import type { EditorTab } from "./editorSlice";

const esc = "\x1b";
const crlf = "\r\n";
const blue = `${esc}[1;34m`;
const red = `${esc}[1;31m`;
const cyan = `${esc}[1;36m`;
const reset = `${esc}[0m`;

export const terminalLines = {
  banner: `${blue}[Veltrin IDE Terminal]${reset} 终端已就绪。${crlf}`,
  preferHint: `提示: 你已开启终端首选模式，点击上方运行按钮将在此处编译并运行你的代码。${crlf}`,
  exited: `${crlf}${red}[Process Exited]${reset}${crlf}`,
  shellError: (text: string) => `${crlf}${red}[Error] ${reset}${text}${crlf}`,
  initError: (text: string) => `${crlf}${red}[Terminal Init Error] ${reset}${text}${crlf}`,
  runStart: `${crlf}${cyan}[System]${reset} 正在准备终端运行...${crlf}`,
  autoRun: (programPath: string) =>
    `${cyan}[System]${reset} 编译完成将自动运行 ${programPath}，你可以在下方直接输入测试数据。${crlf}`,
  tempFileError: (text: string) => `${crlf}${red}[Error]${reset} ${text}${crlf}`,
};

// A family missing on this machine would fall back to a proportional face,
// which the widget's fixed cells spread apart, so a generic monospace follows.
export function terminalFontOf(fontFamily: string): string {
  if (!fontFamily) return "Cascadia Mono, monospace";
  return /(^|,)\s*monospace\s*$/.test(fontFamily) ? fontFamily : `${fontFamily}, monospace`;
}

export function terminalOptionsOf(settings: Pick<AppSettings, "theme" | "fontFamily" | "fontSize">): ITerminalOptions {
  const dark = settings.theme === "OneDarkPro";
  return {
    theme: {
      background: "transparent",
      foreground: dark ? "#abb2bf" : "#24292e",
      cursor: dark ? "#528bff" : "#044289",
    },
    allowTransparency: true,
    fontFamily: terminalFontOf(settings.fontFamily),
    fontSize: settings.fontSize || 14,
    cursorBlink: true,
    convertEol: true,
  };
}

export const shellProgram = "cmd";
export const shellArgs = ["/Q", "/K", "prompt  "];
export const programStartDelayMs = 800;

export function compileCommandOf(
  settings: Pick<AppSettings, "compilerPath" | "compilerFlags">,
  sourcePath: string,
  programPath: string,
): string {
  const compiler = settings.compilerPath || "g++";
  return `${compiler} ${settings.compilerFlags.join(" ")} "${sourcePath}" -o "${programPath}"${crlf}`;
}

export function textOf(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

// The part of the terminal widget the session uses.
export interface TerminalWidget {
  readonly rows: number;
  readonly cols: number;
  write: (text: string) => void;
  onData: (handler: (data: string) => void) => { dispose: () => void };
  // Reports each new size that a fit gives the widget.
  onResize: (handler: (size: { rows: number; cols: number }) => void) => { dispose: () => void };
  dispose: () => void;
}

export interface TerminalSessionDeps {
  spawnShell: (handlers: ShellHandlers) => Promise<SessionChild>;
  writeTempCode: (sourceCode: string) => Promise<[string, string]>;
}

type SessionChild = Pick<ShellChild, "write" | "kill" | "resize" | "release">;

// The child's messages hold this session and its widget, so a shell left behind
// is killed and let go of.
function endChild(child: SessionChild): void {
  child.kill().catch(() => undefined);
  child.release();
}

// One widget with the shell started for it; made again on each theme or font change.
export class TerminalSession {
  private child: SessionChild | null = null;
  private disposed = false;
  private readonly input: { dispose: () => void };
  private readonly sizes: { dispose: () => void };
  private writes: Promise<void> = Promise.resolve();

  constructor(
    private readonly widget: TerminalWidget,
    private readonly deps: TerminalSessionDeps,
  ) {
    this.input = widget.onData((data) => {
      if (this.child) this.send(this.child, data);
    });
    this.sizes = widget.onResize(({ rows, cols }) => {
      if (this.child) this.resize(this.child, rows, cols);
    });
  }

  // One call at a time: the bridge may carry calls side by side (the test
  // front end's requests do), and the keys must reach the shell in the order
  // typed, each after the size the widget had when it was typed.
  private queue(call: () => Promise<void>): void {
    this.writes = this.writes.then(call).catch(() => undefined);
  }

  private send(child: Pick<ShellChild, "write">, data: string): void {
    this.queue(() => child.write(data));
  }

  // The shell's terminal starts at 80x24 whatever the widget shows.
  private resize(child: Pick<ShellChild, "resize">, rows: number, cols: number): void {
    this.queue(() => child.resize(rows, cols));
  }

  async start(preferTerminalRun: boolean): Promise<void> {
    this.write(terminalLines.banner);
    if (preferTerminalRun) this.write(terminalLines.preferHint);
    // The end can be reported before the spawn call has answered.
    let ended = false;
    try {
      const child = await this.deps.spawnShell({
        onStdout: (data) => this.write(data),
        onStderr: (data) => this.write(data),
        onError: (message) => this.write(terminalLines.shellError(message)),
        onClose: () => {
          ended = true;
          this.write(terminalLines.exited);
          this.child = null;
        },
      });
      if (this.disposed) {
        endChild(child);
        return;
      }
      if (!ended) {
        this.child = child;
        this.resize(child, this.widget.rows, this.widget.cols);
      }
    } catch (error) {
      this.write(terminalLines.initError(textOf(error)));
    }
  }

  hasShell(): boolean {
    return this.child !== null;
  }

  async compileAndRun(code: string, settings: Pick<AppSettings, "compilerPath" | "compilerFlags">): Promise<void> {
    const child = this.child;
    if (!child) return;
    this.write(terminalLines.runStart);
    let paths: [string, string];
    try {
      paths = await this.deps.writeTempCode(code);
    } catch (error) {
      this.write(terminalLines.tempFileError(textOf(error)));
      return;
    }
    const [sourcePath, programPath] = paths;
    const command = compileCommandOf(settings, sourcePath, programPath);
    this.write(`> ${command}`);
    this.send(child, command);
    this.write(terminalLines.autoRun(programPath));
    // The shell reads line by line, so the program starts only once the compiler is done.
    setTimeout(() => this.send(child, `"${programPath}"${crlf}`), programStartDelayMs);
  }

  dispose(): void {
    this.disposed = true;
    this.input.dispose();
    this.sizes.dispose();
    if (this.child) endChild(this.child);
    this.child = null;
    this.widget.dispose();
  }

  private write(text: string): void {
    if (!this.disposed) this.widget.write(text);
  }
}

export interface RunRequestState {
  terminalRunSignal: number;
  tabs: EditorTab[];
  activeTabId: string;
  settings: AppSettings;
}

// Remembers the last run signal acted on; it outlives the sessions, so a
// re-created terminal does not repeat an earlier run.
export function makeRunRequests(initialSignal: number) {
  let acted = initialSignal;
  return {
    evaluate(session: TerminalSession | null, state: RunRequestState): void {
      if (state.terminalRunSignal <= acted || !session || !session.hasShell()) return;
      acted = state.terminalRunSignal;
      const tab = state.tabs.find((t) => t.id === state.activeTabId);
      if (!tab) return;
      void session.compileAndRun(tab.code, state.settings);
    },
  };
}
