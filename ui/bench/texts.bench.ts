// Figures of the real window with big texts, printed, not asserted: the longest
// frame gap around a 1.1 MB paste into a case's input and expected output, and
// a key's time to its painted frame at the end of a 2,000-line file against a
// 3-line one and a 64-line one, typed in turns in the same window.
// Run with scripts/run-window-figures.sh.
import { test, expect } from "@playwright/test";
import { settingsFile } from "../e2e/fixtures/pages";
import { clipboardOwner, holdOnClipboard } from "../e2e/fixtures/clipboard";
import { bigInput } from "../e2e/fixtures/texts";
import { loadNow, median, openWindow, percentile, sleep, windowBinary } from "./realWindow";

const rounds = Number(process.env.VELTRIN_FIGURE_RUNS ?? 5);

test.skip(!windowBinary || !clipboardOwner || !process.env.DISPLAY, "needs the window build, the clipboard owner and an X display");
test.describe.configure({ mode: "serial", timeout: 600_000 });

const control = "\uE009";
const end = "\uE010";
const editor = '[data-page="editor"] [data-testid="code-editor"]';

// Every frame's time, from now on.
const recordFrames = `
  window.__frames = [];
  const tick = (t) => { window.__frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;

// The frame before the moment counts too, and the time since the last frame.
const longestGapSince = (from: number) => `
  const all = window.__frames;
  const f = [...all.slice(Math.max(0, all.findLastIndex((t) => t < ${from}))), performance.now()];
  let longest = 0;
  for (let i = 1; i < f.length; i++) longest = Math.max(longest, f[i] - f[i - 1]);
  return Math.round(longest);`;

test("a 1.1 MB paste into a case's input and expected output keeps the frames coming", async () => {
  const { session, close } = await openWindow(settingsFile());
  try {
    await session.waitFor(`${editor} .monaco-editor`, 90_000);
    await session.execute(recordFrames);
    const figures: Record<string, number> = {};
    for (const shape of ["lines", "one line"] as const) {
      const text = bigInput(shape);
      // A case of its own for each shape, so both fields start small.
      await session.click('button[title="添加测试例"]');
      const rows = await session.execute<number>(`return document.querySelectorAll('[data-testid="case-row"]').length;`);
      await session.click(`[data-testid="case-row"]:nth-child(${rows})`);
      for (const field of ["case-input", "case-expected"]) {
        const held = await holdOnClipboard(text);
        try {
          await session.click(`[data-testid="${field}"]`);
          await sleep(1000);
          const from = await session.execute<number>("return performance.now();");
          await session.press(control, "v");
          // The input turns into its large view; the expected output also tells its length.
          const done =
            field === "case-input"
              ? `[data-testid="case-input"][data-large="true"]`
              : `[data-testid="case-expected"][data-large="true"]`;
          await session.waitFor(done, 120_000);
          if (field === "case-expected")
            await expect
              .poll(() => session.execute<string>(`return document.querySelector('[data-testid="runner-label"]:has(+ [data-testid="case-expected"])').textContent;`))
              .toContain(`${text.length} 字符`);
          await sleep(3000);
          figures[`${shape}, ${field} (ms)`] = await session.execute<number>(longestGapSince(from));
        } finally {
          await held.release();
        }
      }
    }
    console.log(`1.1 MB paste, longest frame gap from Ctrl+V to 3 s after: ${JSON.stringify(figures)}; ${loadNow()}`);
  } finally {
    await close();
  }
});

const shortFile = ["#include <cstdio>", "int main() { return 0; }", ""].join("\n");
// Functions of 8 lines: 8 of them fill the editor's view, 250 make the long
// file. All end in an empty line, so the keys are typed in code, where the
// editor suggests words.
const functions = (count: number) => `${Array.from({ length: count }, (_, f) =>
  [
    `int step${f}(int a, int b) {`,
    "    if (a > b) {",
    `        return a * ${f} + b; // ${f}`,
    "    }",
    "    for (int i = 0; i < b; ++i) a += i;",
    "    return a - b;",
    "}",
    "",
  ].join("\n"),
).join("\n")}\n`;
const screenFile = functions(8);
const longFile = functions(250);

// From a key's event to the end of the first frame after it.
const recordKeys = `
  window.__keys = [];
  document.addEventListener("keydown", (e) => {
    if (e.key !== "x") return;
    const at = e.timeStamp > 0 && e.timeStamp <= performance.now() ? e.timeStamp : performance.now();
    requestAnimationFrame(() => {
      const after = new MessageChannel();
      after.port1.onmessage = () => window.__keys.push(performance.now() - at);
      after.port2.postMessage(0);
    });
  }, true);`;

// A file that fills the view tells what grows with the text from what the
// view costs: a screenful of text and the words it suggests, against three lines.
test("a key at the end of a 2,000-line file reaches the screen as soon as in a 3-line one", async () => {
  const { session, close } = await openWindow(settingsFile({ enableCodeTemplate: true, codeTemplate: shortFile }));
  try {
    await session.waitFor(`${editor} .monaco-editor textarea`, 90_000);
    // More tabs, given their texts by a paste.
    const pasted = { screen: [screenFile, "step7"], long: [longFile, "step249"] };
    for (const [at, [text, last]] of Object.values(pasted).entries()) {
      await session.click('button[title="新建代码文件 (Ctrl+N)"]');
      await expect.poll(() => session.execute<number>(`return document.querySelectorAll('[data-testid="editor-tab"]').length;`)).toBe(at + 2);
      const held = await holdOnClipboard(text);
      try {
        await session.click(`${editor} .view-lines`);
        await session.press(control, "a");
        await session.press(control, "v");
        await expect
          .poll(() => session.execute<string>(`return document.querySelector('${editor} .view-lines').textContent;`), { timeout: 60_000 })
          .toContain(last);
      } finally {
        await held.release();
      }
    }
    await session.execute(recordKeys);
    const tab = (n: number) => `[data-testid="editor-tab"]:nth-child(${n})`;
    const files = { short: tab(1), screen: tab(2), long: tab(3) };
    const times: Record<keyof typeof files, number[]> = { short: [], screen: [], long: [] };
    // Each file comes first, between and last in turn.
    const orders: (keyof typeof files)[][] = [
      ["short", "screen", "long"],
      ["long", "short", "screen"],
      ["screen", "long", "short"],
    ];
    const keys = 25;
    for (let round = 0; round < rounds; round++) {
      for (const file of orders[round % orders.length]) {
        await session.click(files[file]);
        // A click on the lines of a long text would first scroll the page to their middle.
        await session.execute(`document.querySelector('${editor} .monaco-editor textarea').focus();`);
        await session.press(control, end);
        await sleep(1000);
        const before = await session.execute<number>("return window.__keys.length;");
        for (let k = 0; k < keys; k++) {
          const seen = before + k;
          await session.press("x");
          const start = Date.now();
          while ((await session.execute<number>("return window.__keys.length;")) <= seen)
            if (Date.now() - start > 30_000) throw new Error("the key reached no frame");
          await sleep(60);
        }
        const got = await session.execute<number[]>(`return window.__keys.slice(${before});`);
        times[file].push(...got);
        // The modified mark goes, so no tab pulses while another is typed in.
        await session.press(control, "s");
        // The syntax check after the pause runs before the next file is typed in.
        await sleep(3000);
      }
    }
    const of = (values: number[]) => ({ median: Math.round(median(values)), p95: Math.round(percentile(values, 0.95)) });
    const [short, screen, long] = [of(times.short), of(times.screen), of(times.long)];
    const ratios = (base: typeof short) => `p95 ${(long.p95 / base.p95).toFixed(2)}, median ${(long.median / base.median).toFixed(2)}`;
    console.log(
      `key to painted frame (ms), ${times.short.length} keys each: 3-line file ${JSON.stringify(short)}, ` +
        `64-line file ${JSON.stringify(screen)}, end of a 2,000-line file ${JSON.stringify(long)}; ` +
        `2,000 lines against 3: ${ratios(short)}; against 64: ${ratios(screen)}; ${loadNow()}`,
    );
  } finally {
    await close();
  }
});
