import type { CDPSession, Page } from "@playwright/test";
import { test, expect } from "./frontend";
import { goTo, openApp, settingsFile } from "./fixtures/pages";

test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile() } } });

interface DomCounters {
  nodes: number;
  jsEventListeners: number;
}

// What the page still holds once everything unreachable has been collected
// (after a moment for the last page's delayed clean-up to run).
async function heldByPage(page: Page, cdp: CDPSession): Promise<DomCounters> {
  await page.waitForTimeout(1000);
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Memory.getDOMCounters")) as DomCounters;
}

// The editor page with its code editor and a running shell in its terminal.
async function editorShown(page: Page, timeout = 15_000) {
  await expect(page.locator('[data-page="editor"] .monaco-editor').first()).toBeVisible({ timeout });
  await expect(page.locator('[data-testid="terminal"] .xterm-rows')).toContainText("$", { timeout: 20_000 });
}

async function visitProblemBankAndBack(page: Page) {
  await goTo(page, "最近做题 (Ctrl+K)");
  await expect(page.locator('[data-page="problems"]')).toBeVisible();
  await expect(page.locator('[data-page="editor"]')).toHaveCount(0);
  await goTo(page, "代码编辑器 (Ctrl+E)");
  await editorShown(page);
}

test("switching between the editor and the problem bank leaves no pages behind", async ({ page, frontend }) => {
  test.setTimeout(300_000);
  await openApp(page, frontend.url);
  // The code editor's chunk is large; later visits take it from the module cache.
  await editorShown(page, 90_000);
  // The first visits load and cache what every later one reuses.
  for (let i = 0; i < 2; ++i) await visitProblemBankAndBack(page);
  const cdp = await page.context().newCDPSession(page);
  const before = await heldByPage(page, cdp);

  for (let i = 0; i < 50; ++i) await visitProblemBankAndBack(page);
  const after = await heldByPage(page, cdp);

  // One page left behind per visit would be some 400 nodes and 18 listeners
  // each, 20,000 and 900 over the visits; the margins are below one page's
  // nodes and a tenth of the listeners.
  expect(after.nodes, `nodes ${before.nodes} -> ${after.nodes}`).toBeLessThan(before.nodes + 400);
  expect(after.jsEventListeners, `listeners ${before.jsEventListeners} -> ${after.jsEventListeners}`).toBeLessThan(
    before.jsEventListeners + 200,
  );
});
