import { describe, expect, it, vi } from "vitest";
import { bridgeTransport, makeBindings, transportFor, type InjectedBridge } from "./bindings";

function fakeBridge(reply: (cmd: string, args: unknown) => unknown = () => null) {
  const calls: [string, unknown][] = [];
  const callbacks = new Map<number, (m: unknown) => void>();
  let nextId = 1;
  const listeners: [string, (m: unknown) => void, unknown][] = [];
  const unlistened: string[] = [];
  const bridge: InjectedBridge = {
    transport: "webkit",
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return reply(cmd, args);
    },
    listen: async (event, handler, target) => {
      listeners.push([event, handler, target]);
      return () => void unlistened.push(event);
    },
    transformCallback: (handler) => {
      const id = nextId++;
      callbacks.set(id, handler);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
  };
  return { bridge, calls, callbacks, listeners, unlistened };
}

describe("framework bindings over the injected bridge", () => {
  it("sends window operations for window main", async () => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "plugin:window|is_maximized" ? true : null));
    const { window: win } = makeBindings(bridgeTransport(bridge));
    await win.minimize();
    await win.toggleMaximize();
    await win.close();
    expect(await win.isMaximized()).toBe(true);
    expect(calls).toStrictEqual([
      ["plugin:window|minimize", { label: "main" }],
      ["plugin:window|toggle_maximize", { label: "main" }],
      ["plugin:window|close", { label: "main" }],
      ["plugin:window|is_maximized", { label: "main" }],
    ]);
  });

  it("passes commands and their rejections through unchanged", async () => {
    const { bridge, calls } = fakeBridge((cmd) => {
      if (cmd === "nope") throw "Command nope not found";
      return { ok: 1 };
    });
    const b = makeBindings(bridgeTransport(bridge));
    await expect(b.invoke("get_settings")).resolves.toStrictEqual({ ok: 1 });
    await expect(b.invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    expect(calls).toStrictEqual([
      ["get_settings", {}],
      ["nope", { a: 1 }],
    ]);
  });

  it("listens to the resize event and stops listening", async () => {
    const { bridge, listeners, unlistened } = fakeBridge();
    const onResize = vi.fn();
    const stop = await makeBindings(bridgeTransport(bridge)).window.onResized(onResize);
    expect(listeners[0][0]).toBe("veltrin://resize");
    expect(listeners[0][2]).toStrictEqual({ kind: "Window", label: "main" });
    listeners[0][1]({ event: "veltrin://resize", id: 1, payload: { width: 1, height: 2 } });
    expect(onResize).toHaveBeenCalledOnce();
    stop();
    await Promise.resolve();
    expect(unlistened).toStrictEqual(["veltrin://resize"]);
  });

  it("spawns through a channel and routes the child's output", async () => {
    const { bridge, calls, callbacks } = fakeBridge((cmd) => (cmd === "plugin:shell|spawn" ? 4242 : null));
    const out: string[] = [];
    const closed = vi.fn();
    const shell = makeBindings(bridgeTransport(bridge)).shell;
    const child = await shell.spawn("cmd", ["/Q"], {
      onStdout: (d) => out.push(`o:${d}`),
      onStderr: (d) => out.push(`e:${d}`),
      onClose: closed,
    });
    expect(child.pid).toBe(4242);
    expect(calls[0]).toStrictEqual(["plugin:shell|spawn", { program: "cmd", args: ["/Q"], options: {}, onEvent: 1 }]);
    const channel = callbacks.get(1)!;
    channel({ event: "Stdout", payload: "hi" });
    channel({ event: "Stderr", payload: "oops" });
    channel({ event: "Terminated", payload: { code: 0, signal: null } });
    expect(out).toStrictEqual(["o:hi", "e:oops"]);
    expect(closed).toHaveBeenCalledWith({ code: 0, signal: null });
    // The ended child's handlers are let go of.
    expect(callbacks.size).toBe(0);
    await child.write("dir\r\n");
    await child.resize(41, 133);
    await child.kill();
    expect(calls.slice(1)).toStrictEqual([
      ["plugin:shell|stdin_write", { pid: 4242, buffer: "dir\r\n" }],
      ["plugin:shell|resize", { pid: 4242, rows: 41, cols: 133 }],
      ["plugin:shell|kill", { cmd: "killChild", pid: 4242 }],
    ]);
  });

  it("lets go of a child's handlers when released or when the spawn is refused", async () => {
    const { bridge, callbacks } = fakeBridge((cmd, args) => {
      if ((args as { program?: string }).program === "nope") throw "program not allowed";
      return cmd === "plugin:shell|spawn" ? 7 : null;
    });
    const shell = makeBindings(bridgeTransport(bridge)).shell;
    const child = await shell.spawn("cmd", [], {});
    const other = await shell.spawn("cmd", [], {});
    expect(callbacks.size).toBe(2);
    child.release();
    expect([...callbacks.keys()]).toStrictEqual([2]);
    other.release();
    await expect(shell.spawn("nope", [], {})).rejects.toBe("program not allowed");
    expect(callbacks.size).toBe(0);
  });
});

describe("transport choice", () => {
  it("takes the injected bridge when the page has one", async () => {
    const { bridge, calls } = fakeBridge();
    const page = { __VELTRIN__: bridge, location: { origin: "http://127.0.0.1:1" } } as unknown as Window;
    await transportFor(page).invoke("get_problems");
    expect(calls).toStrictEqual([["get_problems", {}]]);
  });

  it("falls back to POST /ipc/<command> without a bridge, rejecting with the error text", async () => {
    const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
      if (url.endsWith("/ipc/bad")) return new Response(JSON.stringify("Command bad not found"), { status: 400 });
      return new Response(JSON.stringify({ got: JSON.parse(String(init.body)) }), { status: 200 });
    });
    vi.stubGlobal("fetch", fetchMock);
    try {
      const page = { location: { origin: "http://127.0.0.1:9" } } as unknown as Window;
      const transport = transportFor(page);
      await expect(transport.invoke("update_settings", { settings: { a: 1 } })).resolves.toStrictEqual({
        got: { settings: { a: 1 } },
      });
      await expect(transport.invoke("bad")).rejects.toBe("Command bad not found");
      expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:9/ipc/update_settings");
      expect(transport.channel).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
