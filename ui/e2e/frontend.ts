import { test as base, expect } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A test front end of the real back end, in a home folder of its own.
export interface Frontend {
  url: string;
  home: string;
  dataDir: string;
  readSettings: () => Record<string, unknown>;
}

export interface FrontendOptions {
  // Data files written before the back end starts, by name ("problems.json").
  dataFiles: Record<string, string>;
  // Options of the test front end itself, such as "--judge-origin".
  args?: string[];
  // Environment entries over the test's own, such as a PATH without g++.
  env?: Record<string, string>;
}

function frontendBinary(): string {
  const binary = process.env.VELTRIN_TEST_FRONTEND;
  if (!binary) throw new Error("VELTRIN_TEST_FRONTEND is not set");
  return binary;
}

async function startFrontend(
  home: string,
  args: string[],
  env: Record<string, string> = {},
): Promise<{ child: ChildProcess; url: string }> {
  const child = spawn(frontendBinary(), ["--port", "0", ...args], {
    env: {
      ...process.env,
      ...env,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`front end did not start: ${seen}`)), 15_000);
    const onData = (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    child.stdout!.on("data", onData);
    child.stderr!.on("data", onData);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`front end exited with ${code}: ${seen}`));
    });
  });
  return { child, url };
}

export const test = base.extend<{ frontendOptions: FrontendOptions; frontend: Frontend }>({
  frontendOptions: [{ dataFiles: {} }, { option: true }],
  frontend: async ({ frontendOptions }, use) => {
    const home = mkdtempSync(join(tmpdir(), "veltrin-e2e-"));
    const dataDir = join(home, ".vizidiz");
    mkdirSync(dataDir, { recursive: true });
    for (const [name, text] of Object.entries(frontendOptions.dataFiles)) writeFileSync(join(dataDir, name), text);
    const { child, url } = await startFrontend(home, frontendOptions.args ?? [], frontendOptions.env);
    try {
      await use({
        url,
        home,
        dataDir,
        readSettings: () => JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8")),
      });
    } finally {
      // A save may still be under way: the home goes only once the front end has ended.
      const ended = new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve();
        else child.once("exit", () => resolve());
      });
      child.kill("SIGTERM");
      const stuck = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await ended;
      clearTimeout(stuck);
      rmSync(home, { recursive: true, force: true });
    }
  },
});

export { expect };

export function problemJson(fields: { id: string; title: string; timeLimitMs: number; memoryLimitKb: number }) {
  return {
    id: fields.id,
    title: fields.title,
    oj: "luogu",
    difficulty: "普及-",
    tags: ["模拟"],
    timeLimitMs: fields.timeLimitMs,
    memoryLimitKb: fields.memoryLimitKb,
    descriptionMd: "Sum two numbers.",
    inputFormat: "two numbers",
    outputFormat: "their sum",
    samples: [{ input: "1 2\n", output: "3\n" }],
    hint: "",
    sourceUrl: "",
    isFavorite: false,
    lastPracticed: null,
  };
}
