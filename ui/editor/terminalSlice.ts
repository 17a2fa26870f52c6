import type { StateCreator } from "zustand";
import type { AppStore } from "../shell/store";
import type { StoreDeps } from "../shell/storeDeps";
import { textOf } from "./terminalSession";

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
  triggerTerminalRun: () => void;
  executeTerminalCommand: (command: string) => Promise<void>;
  clearTerminal: () => void;
}

const historyLimit = 50;

export function createTerminalSlice({ api, page }: StoreDeps): StateCreator<AppStore, [], [], TerminalSlice> {
  return (set, get) => ({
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

    triggerTerminalRun: () => set({ terminalRunSignal: get().terminalRunSignal + 1 }),

    async executeTerminalCommand(command) {
      if (command.trim() === "") return;
      const word = command.trim().toLowerCase();
      if (word === "clear" || word === "cls") {
        set({ terminalLogs: [] });
        return;
      }
      set({ isTerminalRunning: true });
      const entryOf = (fields: Pick<TerminalLogEntry, "stdout" | "stderr" | "exitCode" | "durationMs">) => ({
        id: page.newId(),
        command,
        timestamp: page.now().toLocaleTimeString(),
        ...fields,
      });
      try {
        const reply = await api.runTerminalCommand(command);
        const entry = entryOf({
          stdout: reply.stdout,
          stderr: reply.stderr,
          exitCode: reply.exitCode,
          durationMs: reply.durationMs,
        });
        set({
          terminalLogs: [...get().terminalLogs, entry],
          terminalHistory: [command, ...get().terminalHistory.filter((c) => c !== command)].slice(0, historyLimit),
          isTerminalRunning: false,
        });
      } catch (error) {
        const entry = entryOf({ stdout: "", stderr: textOf(error), exitCode: -1, durationMs: 0 });
        set({ terminalLogs: [...get().terminalLogs, entry], isTerminalRunning: false });
      }
    },

    clearTerminal: () => set({ terminalLogs: [] }),
  });
}
