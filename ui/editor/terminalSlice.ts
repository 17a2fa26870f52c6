import type { StateCreator } from "zustand";
import type { AppStore } from "../shell/store";
import type { StoreDeps } from "../shell/storeDeps";

export interface TerminalLogEntry {
  id: string;
  command: string;
  stdout: string;
  stderr: string;
  exitCode: number;
  timestamp: string;
  durationMs: number;
}

export interface TerminalSlice {
  terminalLogs: TerminalLogEntry[];
  terminalHistory: string[];
  isTerminalRunning: boolean;
  terminalRunSignal: number;
}

export function createTerminalSlice({ page }: StoreDeps): StateCreator<AppStore, [], [], TerminalSlice> {
  return () => ({
    terminalLogs: [
      {
        id: "init-1",
        command: "g++ --version",
        stdout:
          "g++ (MinGW-W64 x86_64-posix-seh) 13.1.0\nCopyright (C) 2023 Free Software Foundation, Inc.",
        stderr: "",
        exitCode: 0,
        timestamp: page.now().toLocaleTimeString(),
        durationMs: 12,
      },
    ],
    terminalHistory: ["g++ --version"],
    isTerminalRunning: false,
    terminalRunSignal: 0,
  });
}
