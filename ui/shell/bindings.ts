// Page-side framework bindings: commands, events, window and shell operations.
// Both the real window and the test front end inject a bridge object before any
// page script runs (the window posts to the web view's message handler, the test
// front end to its HTTP endpoints). A page that finds no bridge falls back to
// the test front end's plain HTTP door, which carries commands and events only.

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

// Which listeners an event reaches: every one, or those of one window.
export type EventTarget = { kind: "Any" } | { kind: "Window"; label: string };
export type Listen = <T>(
  event: string,
  handler: (message: EventMessage<T>) => void,
  target?: EventTarget,
) => Promise<() => void>;

// A callback id the back end can call repeatedly (a spawned child's output);
// closing it drops the handler and all it holds.
export interface Channel {
  id: number;
  close: () => void;
}

export interface Transport {
  invoke: Invoke;
  listen: Listen;
  channel: ((handler: (message: unknown) => void) => Channel) | null;
}

export interface ShellChild {
  pid: number;
  write: (data: string) => Promise<void>;
  kill: () => Promise<void>;
  // Tells a terminal's shell its rows and columns.
  resize: (rows: number, cols: number) => Promise<void>;
  // Stops delivering the child's messages; its end does this by itself.
  release: () => void;
}

export interface ShellHandlers {
  onStdout?: (data: string) => void;
  onStderr?: (data: string) => void;
  onClose?: (payload: { code: number | null; signal: number | null }) => void;
  onError?: (message: string) => void;
}

export interface Bindings {
  invoke: Invoke;
  listen: Listen;
  window: {
    isMaximized: () => Promise<boolean>;
    minimize: () => Promise<void>;
    toggleMaximize: () => Promise<void>;
    close: () => Promise<void>;
    startDragging: () => Promise<void>;
    onResized: (handler: () => void) => Promise<() => void>;
  };
  // The real window hands the first file dropped on it to the page through a
  // one-time address; the test front end's page gets drops only as DOM events.
  onFileDrop: (handler: (file: Blob) => void) => () => void;
  shell: {
    spawn: (program: string, args: string[], handlers: ShellHandlers) => Promise<ShellChild>;
    writeStdin: (pid: number, data: string) => Promise<void>;
    kill: (pid: number) => Promise<void>;
    resize: (pid: number, rows: number, cols: number) => Promise<void>;
  };
}

export const windowLabel = "main";
export const dragRegionAttribute = "data-veltrin-drag-region";
export const resizeEvent = "veltrin://resize";
export const fileDropEvent = "veltrin://file-drop";

interface ChildMessage {
  event: "Stdout" | "Stderr" | "Terminated" | "Error";
  payload: unknown;
}

export function makeBindings(transport: Transport): Bindings {
  const { invoke, listen } = transport;
  const windowOp = (op: string) => async () => {
    await invoke(`plugin:window|${op}`, { label: windowLabel });
  };
  const writeStdin = async (pid: number, data: string) => {
    await invoke("plugin:shell|stdin_write", { pid, buffer: data });
  };
  const kill = async (pid: number) => {
    await invoke("plugin:shell|kill", { cmd: "killChild", pid });
  };
  const resize = async (pid: number, rows: number, cols: number) => {
    await invoke("plugin:shell|resize", { pid, rows, cols });
  };

  return {
    invoke,
    listen,
    window: {
      isMaximized: async () => (await invoke("plugin:window|is_maximized", { label: windowLabel })) === true,
      minimize: windowOp("minimize"),
      toggleMaximize: windowOp("toggle_maximize"),
      close: windowOp("close"),
      startDragging: async () => {
        await invoke("plugin:window|start_dragging", {});
      },
      onResized: (handler) => listen(resizeEvent, () => handler(), { kind: "Window", label: windowLabel }),
    },
    onFileDrop(handler) {
      let stop: (() => void) | null = null;
      let stopped = false;
      listen<{ url: string }>(fileDropEvent, async ({ payload }) => {
        // A refused address makes the fetch itself fail; the app protocol's
        // answers carry no HTTP status to look at.
        const response = await fetch(payload.url);
        handler(await response.blob());
      })
        .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
        .catch(() => undefined);
      return () => {
        stopped = true;
        stop?.();
      };
    },
    shell: {
      async spawn(program, args, handlers) {
        if (!transport.channel) throw "shell spawn needs the window's bridge";
        const channel = transport.channel((raw) => {
          const message = raw as ChildMessage;
          switch (message.event) {
            case "Stdout":
              handlers.onStdout?.(String(message.payload));
              break;
            case "Stderr":
              handlers.onStderr?.(String(message.payload));
              break;
            case "Error":
              handlers.onError?.(String(message.payload));
              break;
            case "Terminated":
              channel.close();
              handlers.onClose?.(message.payload as { code: number | null; signal: number | null });
              break;
          }
        });
        let pid: number;
        try {
          pid = Number(await invoke("plugin:shell|spawn", { program, args, options: {}, onEvent: channel.id }));
        } catch (error) {
          channel.close();
          throw error;
        }
        return {
          pid,
          write: (data) => writeStdin(pid, data),
          kill: () => kill(pid),
          resize: (rows, cols) => resize(pid, rows, cols),
          release: channel.close,
        };
      },
      writeStdin,
      kill,
      resize,
    },
  };
}

// What the injected bridge script defines on the page.
export interface InjectedBridge {
  transport: string;
  invoke: (command: string, args?: unknown) => Promise<unknown>;
  listen: (event: string, handler: (message: unknown) => void, target?: EventTarget) => Promise<() => unknown>;
  transformCallback: (handler: (message: unknown) => void, once?: boolean) => number;
  unregisterCallback: (id: number) => void;
}

declare global {
  interface Window {
    __VELTRIN__?: InjectedBridge;
  }
}

export function bridgeTransport(bridge: InjectedBridge): Transport {
  return {
    invoke: (command, args) => bridge.invoke(command, args ?? {}),
    listen: async <T,>(event: string, handler: (message: EventMessage<T>) => void, target?: EventTarget) => {
      const unlisten = await bridge.listen(event, (message) => handler(message as EventMessage<T>), target);
      return () => void Promise.resolve(unlisten()).catch(() => undefined);
    },
    channel: (handler) => {
      const id = bridge.transformCallback(handler);
      return { id, close: () => bridge.unregisterCallback(id) };
    },
  };
}

async function replyOf(response: Response): Promise<unknown> {
  const text = await response.text();
  const value = text === "" ? null : JSON.parse(text);
  if (!response.ok) throw value;
  return value;
}

// The test front end's plain door: POST /ipc/<command>, and every event on /events.
export function plainHttpTransport(origin: string): Transport {
  let source: EventSource | null = null;
  return {
    invoke: async (command, args) =>
      replyOf(
        await fetch(`${origin}/ipc/${encodeURIComponent(command)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(args ?? {}),
        }),
      ),
    listen: async <T,>(event: string, handler: (message: EventMessage<T>) => void) => {
      source ??= new EventSource(`${origin}/events`);
      const stream = source;
      const onEvent = (e: Event) => handler({ event, payload: JSON.parse((e as MessageEvent).data) as T });
      stream.addEventListener(event, onEvent);
      return () => stream.removeEventListener(event, onEvent);
    },
    channel: null,
  };
}

export function transportFor(page: Window): Transport {
  const bridge = page.__VELTRIN__;
  return bridge ? bridgeTransport(bridge) : plainHttpTransport(page.location.origin);
}

const bindingsByPage = new WeakMap<Window, Bindings>();

// One binding set per page, made on first use.
export function defaultBindings(): Bindings {
  let bindings = bindingsByPage.get(window);
  if (!bindings) {
    bindings = makeBindings(transportFor(window));
    bindingsByPage.set(window, bindings);
  }
  return bindings;
}
