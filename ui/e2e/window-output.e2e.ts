// A large output in the real window (WebKitGTK drawing on the CPU under Xvfb):
// the result shows and a key typed beside it lands. The frames drawn, the
// longest frame gap and the key's latency are reported as figures, not judged.
import { test, expect } from "@playwright/test";
import type { Session } from "./webdriver";
import { openProgramWindow, type ProgramWindow } from "./fixtures/programWindow";
import { settingsFile } from "./fixtures/pages";
import { problemJson } from "./frontend";

const windowBinary = process.env.VELTRIN_UI_WINDOW;

test.skip(!windowBinary || !process.env.DISPLAY, "needs the window build and an X display");
test.describe.configure({ mode: "serial", timeout: 180_000 });

const lines = 500_000;
// 500,000 lines of ten bytes: 5 MB.
const bigOutput = [
  "#include <cstdio>",
  "int main() {",
  `    for (int i = 0; i < ${lines}; ++i) std::printf("%09d\\n", i);`,
  "    return 0;",
  "}",
  "",
].join("\n");

const control = "\uE009";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let opened: ProgramWindow | undefined;
let session: Session;

test.beforeAll(async () => {
  // The window's first start on a busy machine takes a while.
  test.setTimeout(180_000);
  const problem = { ...problemJson({ id: "P1001", title: "A+B Problem", timeLimitMs: 5000, memoryLimitKb: 131072 }) };
  // The start tab takes the template as its code, so nothing needs typing into the editor.
  opened = await openProgramWindow(windowBinary!, settingsFile({ enableCodeTemplate: true, codeTemplate: bigOutput }), {
    "problems.json": JSON.stringify([problem]),
  });
  ({ session } = opened);
  await session.waitFor('[data-testid="code-editor"] .monaco-editor', 60_000);
});

test.afterAll(async () => {
  await opened?.close();
});

test("a 5 MB output shows after Ctrl+R and a key typed in 输入 (stdin) lands at once", async () => {
  // Frames drawn, and the moment the run's result is put into the page.
  await session.execute(`
    window.__frames = [];
    const tick = (t) => { window.__frames.push(t); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    new MutationObserver((_, watcher) => {
      if (!document.querySelector('[data-testid="actual-output-text"]')) return;
      window.__resultAt = performance.now();
      watcher.disconnect();
    }).observe(document.body, { childList: true, subtree: true });`);
  await session.execute("window.__pressedAt = performance.now();");
  const pressed = Date.now();
  await session.press(control, "r");
  await session.waitFor('[data-testid="actual-output-text"]', 120_000);
  const shownAfterMs = Date.now() - pressed;
  // The whole text is there: a row for each line and the empty one after the last line feed.
  expect(await session.execute<string>(`return document.querySelector('[data-testid="actual-output-text"]').dataset.rows;`)).toBe(
    String(lines + 1),
  );
  const resultAt = await session.execute<number>("return window.__resultAt;");
  const resultAfterMs = Math.round(resultAt - (await session.execute<number>("return window.__pressedAt;")));
  await session.execute(`return new Promise((resolve) => setTimeout(resolve, Math.max(0, ${resultAt} + 10000 - performance.now())));`);
  // Over the 10 s from the result's arrival; the gap across that moment counts.
  const frames = await session.execute<{ count: number; longestGapMs: number }>(`
    const all = window.__frames, end = ${resultAt} + 10000;
    const from = Math.max(0, all.findLastIndex((t) => t <= ${resultAt}));
    const after = all.findIndex((t) => t > end);
    // The frames around the window too, and the time since the last one if none came after it.
    const f = [...all.slice(from, after < 0 ? all.length : after + 1), ...(after < 0 ? [performance.now()] : [])];
    let longest = 0;
    for (let i = 1; i < f.length; i++) longest = Math.max(longest, f[i] - f[i - 1]);
    return { count: all.filter((t) => t > ${resultAt} && t <= end).length, longestGapMs: Math.round(longest) };`);

  const input = '[data-testid="case-input"]';
  await session.click(input);
  const before = await session.execute<string>(`return document.querySelector('${input}').value;`);
  const typed = Date.now();
  await session.press("7");
  let value = before;
  while (value === before && Date.now() - typed < 60_000) value = await session.execute<string>(`return document.querySelector('${input}').value;`);
  const keyLatencyMs = Date.now() - typed;
  expect(value).toBe(`${before}7`);

  const figures = { resultAfterMs, shownAfterMs, framesIn10sFromResult: frames.count, longestFrameGapMs: frames.longestGapMs, keyLatencyMs };
  console.log(`large output in the real window: ${JSON.stringify(figures)}`);
  test.info().annotations.push({ type: "figures", description: JSON.stringify(figures) });

  // The text stays scrollable to its end; the rows follow at the scroll's next render.
  await session.execute(`const box = document.querySelector('[data-testid="actual-output-text"]'); box.scrollTop = box.scrollHeight;`);
  const lastRow = String(lines - 1).padStart(9, "0");
  const shownRows = () => session.execute<string>(`return document.querySelector('[data-testid="actual-output-text-rows"]').textContent;`);
  await expect.poll(shownRows, { timeout: 20_000 }).toContain(lastRow);
});
