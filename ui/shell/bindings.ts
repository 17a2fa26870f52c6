// Page-side framework bindings: commands, events, window and shell operations.
// The real window injects a bridge object before any script runs; the test front
// end serves the same page over HTTP and carries the same protocol as POST
// requests and server-sent events. The transport is chosen by what the page finds.

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

export type Listen = <T>(event: string, handler: (message: EventMessage<T>) => void) => Promise<() => void>;

// What a transport must carry: one request/reply operation and one stream of
// events, each event tagged with the name it was emitted under.
export interface Transport {
  request: (command: string, args: Record<string, unknown> | undefined) => Promise<unknown>;
  onEvent: (sink: (event: string, payload: unknown) => void) => void;
}

export interface ShellChild {
  pid: number;
  write: (data: string) => Promise<void>;
  kill: () => Promise<void>;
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
  // The window hands a file dropped on it to the page as bytes; a page served by
  // the test front end gets drops only as DOM events.
  onFileDrop: (handler: (file: Blob) => void) => () => void;
  shell: {
    spawn: (program: string, args: string[], handlers: ShellHandlers) => Promise<ShellChild>;
    writeStdin: (pid: number, data: string) => Promise<void>;
    kill: (pid: number) => Promise<void>;
  };
}

const windowLabel = "main";

export const dragRegionAttribute = "data-veltrin-drag-region";

export function makeBindings(transport: Transport): Bindings {
  const handlers = new Map<string, Set<(message: EventMessage<unknown>) => void>>();
  transport.onEvent((event, payload) => {
    for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
  });

  const invoke: Invoke = (command, args) => transport.request(command, args);

  const listen: Listen = async <T,>(event: string, handler: (message: EventMessage<T>) => void) => {
    const wrapped = handler as (message: EventMessage<unknown>) => void;
    const set = handlers.get(event) ?? new Set();
    handlers.set(event, set);
    set.add(wrapped);
    try {
      await invoke("plugin:event|listen", { event });
    } catch (error) {
      set.delete(wrapped);
      throw error;
    }
    return () => {
      set.delete(wrapped);
      if (set.size === 0) {
        handlers.delete(event);
        void invoke("plugin:event|unlisten", { event }).catch(() => undefined);
      }
    };
  };

  const windowOp = (op: string) => async () => {
    await invoke(`plugin:window|${op}`, { label: windowLabel });
  };

  const shellEvent = (pid: number) => `shell://child/${pid}`;

  const writeStdin = async (pid: number, data: string) => {
    await invoke("plugin:shell|stdin_write", { pid, buffer: data });
  };
  const kill = async (pid: number) => {
    await invoke("plugin:shell|kill", { pid });
  };

  return {
    invoke,
    listen,
    window: {
      isMaximized: async () => Boolean(await invoke("plugin:window|is_maximized", { label: windowLabel })),
      minimize: windowOp("minimize"),
      toggleMaximize: windowOp("toggle_maximize"),
      close: windowOp("close"),
      startDragging: windowOp("start_dragging"),
      onResized: (handler) => listen("tauri://resize", () => handler()),
    },
    onFileDrop(handler) {
      let stop: (() => void) | null = null;
      let stopped = false;
      listen<{ url: string }>("veltrin://file-drop", async ({ payload }) => {
        const response = await fetch(payload.url);
        if (response.ok) handler(await response.blob());
      })
        .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
        .catch(() => undefined);
      return () => {
        stopped = true;
        stop?.();
      };
    },
    shell: {
      async spawn(program, args, shellHandlers) {
        const pid = Number(await invoke("plugin:shell|spawn", { program, args }));
        const unlisten = await listen<{ kind: string; data: unknown }>(shellEvent(pid), ({ payload }) => {
          switch (payload.kind) {
            case "stdout":
              shellHandlers.onStdout?.(String(payload.data));
              break;
            case "stderr":
              shellHandlers.onStderr?.(String(payload.data));
              break;
            case "error":
              shellHandlers.onError?.(String(payload.data));
              break;
            case "terminated":
              unlisten();
              shellHandlers.onClose?.(payload.data as { code: number | null; signal: number | null });
              break;
          }
        });
        return { pid, write: (data) => writeStdin(pid, data), kill: () => kill(pid) };
      },
      writeStdin,
      kill,
    },
  };
}

// The real window's bridge, defined by the script the window injects at document start.
interface InjectedBridge {
  invoke: (command: string, args: unknown) => Promise<unknown>;
  onEvent: (sink: (event: string, payload: unknown) => void) => void;
}

declare global {
  interface Window {
    __VELTRIN_BRIDGE__?: InjectedBridge;
  }
}

function injectedTransport(bridge: InjectedBridge): Transport {
  return {
    request: (command, args) => bridge.invoke(command, args ?? {}),
    onEvent: (sink) => bridge.onEvent(sink),
  };
}

async function errorText(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function httpTransport(origin: string): Transport {
  return {
    async request(command, args) {
      const response = await fetch(`${origin}/ipc/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
      if (!response.ok) throw await errorText(response);
      const text = await response.text();
      return text === "" ? null : JSON.parse(text);
    },
    onEvent(sink) {
      const source = new EventSource(`${origin}/events`);
      source.onmessage = (message) => {
        const { event, payload } = JSON.parse(message.data) as { event: string; payload: unknown };
        sink(event, payload);
      };
    },
  };
}

export function transportFor(page: Window): Transport {
  const bridge = page.__VELTRIN_BRIDGE__;
  return bridge ? injectedTransport(bridge) : httpTransport(page.location.origin);
}

const bindingsByPage = new WeakMap<Window, Bindings>();

// One binding set per page, made on first use, so a page that never calls the
// back end opens no event stream.
export function defaultBindings(): Bindings {
  let bindings = bindingsByPage.get(window);
  if (!bindings) {
    bindings = makeBindings(transportFor(window));
    bindingsByPage.set(window, bindings);
  }
  return bindings;
}
