import { readdirSync, readFileSync } from "node:fs";
import type { Page } from "@playwright/test";
import { test, expect } from "./frontend";
import { settingsFile } from "./fixtures/pages";

test.use({
  frontendOptions: { dataFiles: { "settings.json": settingsFile({ compilerFlags: ["-O2", "-std=c++17", "-Wall", "-Wextra"] }) } },
});

function read(path: string): string {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return ""; // the process ended meanwhile
  }
}

// The test front end serving this home folder: several run at once.
function frontendPid(home: string): number {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    if (!read(`/proc/${name}/cmdline`).split("\0")[0].endsWith("veltrin-test-frontend")) continue;
    if (read(`/proc/${name}/environ`).split("\0").includes(`HOME=${home}`)) return Number(name);
  }
  throw new Error(`no test front end with HOME=${home}`);
}

// Interactive shells the front end has running as its own children.
function shellsOf(pid: number): number {
  let count = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = read(`/proc/${name}/stat`);
    const close = stat.lastIndexOf(")");
    if (close < 0) continue;
    const command = stat.slice(stat.indexOf("(") + 1, close);
    const parent = Number(stat.slice(close + 2).split(" ")[1]);
    if (parent === pid && /sh$/.test(command)) count++;
  }
  return count;
}

async function shellReady(page: Page) {
  await expect(page.locator('[data-hydrated="true"]')).toBeAttached({ timeout: 60_000 });
  await page.getByTestId("runner-tab-terminal").click();
  await expect(page.locator('[data-testid="terminal"] .xterm-rows')).toContainText("$", { timeout: 60_000 });
}

test("the shells of a page that was reloaded end with it", async ({ page, frontend }) => {
  // Four page loads with a shell each, on a machine shared with other builds.
  test.setTimeout(240_000);
  await page.goto(frontend.url);
  await shellReady(page);
  const pid = frontendPid(frontend.home);
  await expect.poll(() => shellsOf(pid), { timeout: 30_000 }).toBe(1);
  for (let i = 0; i < 3; i++) {
    await page.reload();
    await shellReady(page);
    // The page before has gone, and its shell with it: one shell is left.
    await expect.poll(() => shellsOf(pid), { timeout: 30_000 }).toBe(1);
  }
  await page.close();
  await expect.poll(() => shellsOf(pid), { timeout: 30_000 }).toBe(0);
});
