// What the real window's figures share: a window of its own with a fresh home
// folder, and the small sums the figures are printed with.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver } from "../e2e/webdriver";

export const windowBinary = process.env.VELTRIN_UI_WINDOW;

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const loadNow = () => `load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`;
export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The value that this share of the values does not exceed.
export const percentile = (values: number[], share: number) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(share * values.length) - 1)];

// Files written into the data folder before the start, by name.
export async function openWindow(settings: string | null, dataFiles: Record<string, string> = {}) {
  const home = mkdtempSync(join(tmpdir(), "veltrin-figures-"));
  if (settings !== null) {
    mkdirSync(join(home, ".vizidiz"));
    writeFileSync(join(home, ".vizidiz", "settings.json"), settings);
    for (const [name, text] of Object.entries(dataFiles)) writeFileSync(join(home, ".vizidiz", name), text);
  }
  const driver = await startDriver({ ...process.env, HOME: home, XDG_DATA_HOME: join(home, ".local/share") });
  const session = await Session.open(driver, windowBinary!);
  await session.waitFor('[data-hydrated="true"]', 60_000);
  const windowId = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Veltrin IDE$"], {
    encoding: "utf8",
  })
    .trim()
    .split("\n")[0];
  const pid = Number(execFileSync("xdotool", ["getwindowpid", windowId], { encoding: "utf8" }).trim());
  const close = async () => {
    await session.close();
    driver.process.kill();
    rmSync(home, { recursive: true, force: true });
  };
  return { session, pid, windowId, home, close };
}
