// Big case texts in the real window (WebKitGTK drawing on the CPU under Xvfb),
// given by a real paste: the fields keep every character and Run sends them
// whole; a long line stays inside its own column at both window sizes.
import { test, expect } from "@playwright/test";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import type { Session } from "./webdriver";
import { openProgramWindow, type ProgramWindow } from "./fixtures/programWindow";
import { settingsFile } from "./fixtures/pages";
import { clipboardOwner, holdOnClipboard } from "./fixtures/clipboard";
import { bigInput, bigInputChars } from "./fixtures/texts";

const windowBinary = process.env.VELTRIN_UI_WINDOW;

test.skip(!windowBinary || !clipboardOwner || !process.env.DISPLAY, "needs the window build, the clipboard owner and an X display");
test.describe.configure({ mode: "serial", timeout: 240_000 });

const control = "\uE009";

// Prints how many bytes it read and their 64-bit FNV-1a sum; an input of exactly 100,000 bytes it prints back.
const reader = [
  "#include <cstdio>",
  "#include <string>",
  "int main() {",
  "    std::string all;",
  "    for (int c; (c = std::getchar()) != EOF;) all += char(c);",
  "    unsigned long long sum = 1469598103934665603ull;",
  "    for (unsigned char c : all) sum = (sum ^ c) * 1099511628211ull;",
  "    if (all.size() == 100000) std::fputs(all.c_str(), stdout);",
  "    else std::printf(\"%zu %llu\\n\", all.size(), sum);",
  "    return 0;",
  "}",
  "",
].join("\n");

// The reader's sum (64-bit FNV-1a) of a text's UTF-8 bytes.
function sumOf(text: string): string {
  let sum = 1469598103934665603n;
  for (const byte of Buffer.from(text, "utf8")) sum = BigInt.asUintN(64, (sum ^ BigInt(byte)) * 1099511628211n);
  return sum.toString();
}

let opened: ProgramWindow | undefined;
let session: Session;
let windowId = "";

test.beforeAll(async () => {
  test.setTimeout(180_000);
  opened = await openProgramWindow(windowBinary!, settingsFile({ enableCodeTemplate: true, codeTemplate: reader }));
  ({ session, windowId } = opened);
  await session.waitFor('[data-testid="code-editor"] .monaco-editor', 90_000);
});

test.afterAll(async () => {
  await opened?.close();
});

async function newCase() {
  await session.click('button[title="添加测试例"]');
  const rows = await session.execute<number>(`return document.querySelectorAll('[data-testid="case-row"]').length;`);
  await session.click(`[data-testid="case-row"]:nth-child(${rows})`);
}

async function paste(field: string, text: string) {
  const held = await holdOnClipboard(text);
  try {
    await session.click(`[data-testid="${field}"]`);
    await session.press(control, "v");
    await session.waitFor(`[data-testid="${field}"][data-large="true"]`, 60_000);
  } finally {
    await held.release();
  }
}

const shownOutput = () => session.execute<string>(`return document.querySelector('[data-testid="actual-output-text"]')?.textContent ?? "";`);

async function run() {
  const before = await session.execute<number>(`return document.querySelectorAll('[data-testid="actual-output"]').length;`);
  await session.press(control, "r");
  await expect.poll(() => session.execute<string>(`return document.querySelector('[data-testid="run-button"]').textContent;`), { timeout: 120_000 }).toContain("运行评测");
  return before;
}

test("a 1.1 MB paste into 输入 and 期望输出 keeps every character, and Run sends it whole", async () => {
  const input = bigInput("lines");
  const expected = bigInput("one line");
  await newCase();
  await paste("case-input", input);
  await paste("case-expected", expected);
  const label = `[data-testid="runner-label"]:has(+ [data-testid="case-expected"])`;
  await expect.poll(() => session.execute<string>(`return document.querySelector('${label}').textContent;`)).toContain(`${bigInputChars} 字符`);
  await run();
  await expect.poll(shownOutput, { timeout: 30_000 }).toBe(`${bigInputChars} ${sumOf(input)}\n`);

  // The expected text goes to the input in one paste, over all of its text, and is sent whole too.
  const held = await holdOnClipboard(expected);
  try {
    // The large field's editor takes the keys in its own hidden text area.
    await session.execute(`document.querySelector('[data-testid="case-input"] textarea').focus();`);
    await session.press(control, "a");
    await session.press(control, "v");
  } finally {
    await held.release();
  }
  await run();
  await expect.poll(shownOutput, { timeout: 30_000 }).toBe(`${bigInputChars} ${sumOf(expected)}\n`);
});

// Where the three columns' text boxes stand, against the window's width.
const columnBoxes = `
  const box = (id) => {
    const r = document.querySelector('[data-testid="' + id + '"]').getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right) };
  };
  return { width: window.innerWidth, input: box("case-input"), expected: box("case-expected"), actual: box("actual-output-text") };`;

test("after a run with a 100,000-character line, the three columns stay inside the window at 1024x768 and 800x600", async () => {
  await newCase();
  const line = bigInput("one line", 100_000);
  await paste("case-input", line);
  await run();
  await expect.poll(() => session.execute<string>(`return document.querySelector('[data-testid="actual-output-text"]')?.dataset.rows ?? "";`), { timeout: 30_000 }).not.toBe("");
  try {
    let shown = "";
    for (const [width, height, least] of [
      [1024, 768, 100],
      [800, 600, 80],
    ]) {
      execFileSync("xdotool", ["windowsize", "--sync", windowId, String(width), String(height)]);
      await expect.poll(() => session.execute<number>("return window.innerWidth;")).toBe(width);
      await expect
        .poll(async () => {
          const boxes = await session.execute<{ width: number } & Record<"input" | "expected" | "actual", { left: number; right: number }>>(columnBoxes);
          shown = JSON.stringify(boxes);
          return (["input", "expected", "actual"] as const).map((name) => {
            const { left, right } = boxes[name];
            return `${name}: ${left >= 0 && right <= boxes.width ? "inside" : `${left}-${right} of ${boxes.width}`}, ${right - left >= least ? "usable" : `${right - left} px`}`;
          });
        })
        .toEqual(["input: inside, usable", "expected: inside, usable", "actual: inside, usable"]);
      console.log(`columns at ${width}x${height}: ${shown}`);
    }
  } finally {
    execFileSync("xdotool", ["windowsize", "--sync", windowId, "1024", "768"]);
  }
});

// The editor keeps the text around the caret in its hidden input area for
// screen readers. A page of lines there made WebKit repaint the whole window
// on every key at the end of a 64-line file; with the current line alone a key
// repaints the editor's text.
test("a key in the code editor leaves the current line alone in the editor's input area", async () => {
  const area = '[data-testid="code-editor"] .monaco-editor textarea';
  await session.execute(`document.querySelector('${area}').focus();`);
  await session.press(control, "\uE010");
  await session.press("x");
  await expect.poll(() => session.execute<string>(`return document.querySelector('${area}').value;`)).toBe("x");
  await session.press("\uE003");
});
