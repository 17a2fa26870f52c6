import { useEffect, useRef } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "@xterm/xterm/css/xterm.css";
import "./terminalPanel.css";
import { useAppStore } from "../shell/useAppStore";
import { backendApi } from "../shell/backendApi";
import { defaultBindings } from "../shell/bindings";
import { makeRunRequests, shellArgs, shellProgram, TerminalSession, terminalOptionsOf } from "./terminalSession";

const writeTempCode = (sourceCode: string) => backendApi.writeTempCode(sourceCode, "cpp");

export function TerminalPanel() {
  const theme = useAppStore((s) => s.settings.theme);
  const fontFamily = useAppStore((s) => s.settings.fontFamily);
  const fontSize = useAppStore((s) => s.settings.fontSize);
  const terminalRunSignal = useAppStore((s) => s.terminalRunSignal);
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const settings = useAppStore((s) => s.settings);

  const host = useRef<HTMLDivElement>(null);
  const session = useRef<TerminalSession | null>(null);
  const requests = useRef<ReturnType<typeof makeRunRequests> | null>(null);
  requests.current ??= makeRunRequests(useAppStore.getState().terminalRunSignal);

  useEffect(() => {
    const element = host.current;
    if (!element) return;
    const terminal = new Terminal(terminalOptionsOf({ theme, fontFamily, fontSize }));
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.open(element);
    const refit = () => {
      try {
        fit.fit();
      } catch {
        // A hidden or zero-sized element has nothing to fit to yet.
      }
      // The size the shell is told, for a look from outside.
      element.dataset.rows = String(terminal.rows);
      element.dataset.cols = String(terminal.cols);
    };
    refit();
    const current = new TerminalSession(terminal, {
      spawnShell: (handlers) => defaultBindings().shell.spawn(shellProgram, shellArgs, handlers),
      writeTempCode,
    });
    session.current = current;
    void current.start(useAppStore.getState().settings.preferTerminalRun);
    const watcher = new ResizeObserver(refit);
    watcher.observe(element);
    return () => {
      watcher.disconnect();
      if (session.current === current) session.current = null;
      current.dispose();
    };
  }, [theme, fontFamily, fontSize]);

  useEffect(() => {
    requests.current?.evaluate(session.current, { terminalRunSignal, tabs, activeTabId, settings });
  }, [terminalRunSignal, tabs, activeTabId, settings]);

  return (
    <div className="h-full bg-(--bg-base) p-2">
      <div ref={host} data-testid="terminal" className="veltrin-terminal h-full w-full" />
    </div>
  );
}
