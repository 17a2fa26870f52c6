// Figures of the real window (WebKitGTK under Xvfb, drawn on the CPU), printed,
// not asserted: how soon the editor takes a key after a return from another
// page, and what the first-run wizard's welcome step costs while it is shown.
// Run with scripts/run-window-figures.sh.
import { test } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { settingsFile } from "../e2e/fixtures/pages";
import { loadNow, median, openWindow, sleep, windowBinary } from "./realWindow";

const returns = Number(process.env.VELTRIN_FIGURE_RUNS ?? 5);

test.skip(!windowBinary || !process.env.DISPLAY, "needs the window build and an X display");
test.describe.configure({ mode: "serial", timeout: 300_000 });

// User and system time of a process in clock ticks, from /proc/PID/stat.
function ticksOf(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

// The window's process and the web processes it started.
function windowProcesses(pid: number): number[] {
  const children = readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      try {
        const stat = readFileSync(`/proc/${name}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return Number(fields[1]) === pid && stat.includes("(WebKitWebProces");
      } catch {
        return false;
      }
    })
    .map(Number);
  return [pid, ...children];
}

async function cpuShare(pid: number, seconds: number): Promise<number> {
  const processes = windowProcesses(pid);
  const total = () => processes.reduce((sum, p) => sum + ticksOf(p), 0);
  const hz = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
  const before = total();
  const start = Date.now();
  await sleep(seconds * 1000);
  const used = (total() - before) / hz;
  return (100 * used) / ((Date.now() - start) / 1000);
}

test("the editor takes a key soon after a return from the stress page", async () => {
  const { session, close } = await openWindow(settingsFile());
  try {
    const editor = '[data-page="editor"] [data-testid="code-editor"]';
    await session.waitFor(`${editor} .monaco-editor textarea`, 90_000);
    const typed = async () =>
      session.execute<number>(
        `return (document.querySelector('${editor} .view-lines')?.textContent ?? "").split("Z").length - 1;`,
      );
    // From the click on the editor's button to the typed key shown, through the
    // driver's round trips, which the floor measures alone: the same steps with
    // the editor already shown.
    const clickAndType = async () => {
      const count = await typed();
      const start = Date.now();
      await session.click('button[title="代码编辑器 (Ctrl+E)"]');
      for (;;) {
        const field = await session.find(`${editor} .monaco-editor textarea`);
        if (field && (await session.type(field, "Z").then(() => true, () => false))) break;
        if (Date.now() - start > 30_000) throw new Error("the editor took no key");
      }
      while ((await typed()) === count) {
        if (Date.now() - start > 30_000) throw new Error("the typed key was not shown");
      }
      return Date.now() - start;
    };
    const times: number[] = [];
    const floor: number[] = [];
    for (let i = 0; i < returns; i++) {
      await session.click('button[title="对拍器 (Stress Tester)"]');
      await session.waitFor('[data-page="stress"] [data-testid="stress-editor"] .monaco-editor', 60_000);
      // A quiet machine: the stress page is drawn and idle before the return.
      await sleep(2000);
      times.push(await clickAndType());
      await sleep(2000);
      floor.push(await clickAndType());
    }
    console.log(`editor return, click to typed character (ms): ${times.join(", ")}; median ${median(times)}; ${loadNow()}`);
    console.log(
      `the same steps on the editor page (ms): ${floor.join(", ")}; median ${median(floor)}; return/floor ${(median(times) / median(floor)).toFixed(2)}`,
    );
  } finally {
    await close();
  }
});

test("the wizard's welcome step costs little drawing while it waits", async () => {
  // A first start: no settings file, so the wizard shows its welcome step.
  const { session, pid, close } = await openWindow(null);
  try {
    await session.waitFor('[data-testid="setup-wizard"]', 60_000);
    // The start's own work ends with the code editor loaded under the wizard.
    await session.waitFor('[data-page="editor"] .monaco-editor', 120_000);
    await sleep(5000);
    const shares: number[] = [];
    for (let i = 0; i < 3; i++) shares.push(await cpuShare(pid, 20));
    console.log(
      `wizard open, window and web process over 20 s (% of one core): ${shares.map((s) => s.toFixed(1)).join(", ")}; ${loadNow()}`,
    );
  } finally {
    await close();
  }
});
