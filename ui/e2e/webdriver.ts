// A small W3C WebDriver client for WebKitWebDriver, enough to drive the real window.
import { spawn, type ChildProcess } from "node:child_process";
import { createServer } from "node:net";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? resolve(address.port) : reject(new Error("no port"))));
    });
  });
}

export interface Driver {
  process: ChildProcess;
  base: string;
}

export async function startDriver(env: NodeJS.ProcessEnv): Promise<Driver> {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const status = await fetch(`${base}/status`);
      if (status.ok) return { process: child, base };
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill();
  throw new Error("WebKitWebDriver did not start");
}

async function request(method: string, url: string, body?: unknown): Promise<unknown> {
  const response = await fetch(url, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = (await response.json()) as { value: unknown };
  if (!response.ok) throw new Error(`${method} ${url}: ${JSON.stringify(reply.value)}`);
  return reply.value;
}

export class Session {
  constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  static async open(driver: Driver, binary: string): Promise<Session> {
    const value = (await request("POST", `${driver.base}/session`, {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
    })) as { sessionId: string };
    return new Session(driver.base, value.sessionId);
  }

  private url(path: string) {
    return `${this.base}/session/${this.id}${path}`;
  }

  async find(css: string): Promise<string | null> {
    const found = (await request("POST", this.url("/elements"), { using: "css selector", value: css })) as Record<
      string,
      string
    >[];
    return found.length > 0 ? found[0][elementKey] : null;
  }

  async waitFor(css: string, timeoutMs = 20_000): Promise<string> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const element = await this.find(css);
      if (element) return element;
      if (Date.now() > end) throw new Error(`no element ${css}`);
      await new Promise((r) => setTimeout(r, 150));
    }
  }

  async click(css: string): Promise<void> {
    await request("POST", this.url(`/element/${await this.waitFor(css)}/click`), {});
  }

  // Focuses the element and types into it, as Element Send Keys does.
  async type(element: string, text: string): Promise<void> {
    await request("POST", this.url(`/element/${element}/value`), { text });
  }

  async doubleClick(css: string): Promise<void> {
    const element = await this.waitFor(css);
    await request("POST", this.url("/actions"), {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: { [elementKey]: element }, x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
  }

  // Presses the keys together and lets them go in reverse order (WebDriver key
  // values: "\uE009" is Control).
  async press(...keys: string[]): Promise<void> {
    await request("POST", this.url("/actions"), {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            ...keys.map((value) => ({ type: "keyDown", value })),
            ...[...keys].reverse().map((value) => ({ type: "keyUp", value })),
          ],
        },
      ],
    });
  }

  // How long a script may run before the driver gives up on it (30 s unless set).
  async scriptTimeout(ms: number): Promise<void> {
    await request("POST", this.url("/timeouts"), { script: ms });
  }

  async execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return (await request("POST", this.url("/execute/sync"), { script, args })) as T;
  }

  async close(): Promise<void> {
    await request("DELETE", this.url("")).catch(() => undefined);
  }
}
