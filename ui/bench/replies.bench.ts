// How often the window program lives through a long Run: a 1.1 MB case and a
// 2,000-line source run, then a new tab whose compile takes many seconds is
// run, and its reply comes long after its message. Printed as a figure: the
// starts in which the program ended before the reply came.
import { test } from "@playwright/test";
import { holdOnClipboard } from "../e2e/fixtures/clipboard";
import { running } from "../e2e/fixtures/programWindow";
import { settingsFile } from "../e2e/fixtures/pages";
import { bigInput } from "../e2e/fixtures/texts";
import { loadNow, openWindow, sleep, windowBinary } from "./realWindow";

test.skip(!windowBinary || !process.env.DISPLAY, "needs the window build and an X display");

const tries = Number(process.env.VELTRIN_REPLY_TRIES ?? "10");
const control = "\uE009";
const editor = '[data-testid="code-editor"]';

const longSource = [
  "#include <cstdio>",
  ...Array.from({ length: 1990 }, (_, i) => `int step${i}(int x) { return x * ${i % 7 + 1} + ${i}; }`),
  "int main() { long s = 0; int a, b; while (std::scanf(\"%d %d\", &a, &b) == 2) s += step1(a) + b; std::printf(\"%ld\\n\", s); }",
  "",
].join("\n");

// A compile that works for many seconds and ends in a constexpr limit.
const slowCompile = [
  "constexpr long f() {",
  "  long s = 0;",
  "  for (long i = 0; i < 200000; ++i)",
  "    for (long j = 0; j < 200000; ++j) s += i ^ j;",
  "  return s;",
  "}",
  "constexpr long x = f();",
  "int main() { return x != 0; }",
  "",
].join("\n");


test("the window program lives through a long Run after a large case", async () => {
  test.setTimeout(tries * 240_000);
  let ended = 0;
  const seen: string[] = [];
  for (let attempt = 0; attempt < tries; attempt++) {
    const { session, pid, close } = await openWindow(
      settingsFile({
        aiApiKey: "sk-figure-key",
        enableCodeTemplate: true,
        codeTemplate: longSource,
        compilerFlags: ["-O2", "-std=c++17", "-fconstexpr-ops-limit=100000000"],
      }),
    );
    try {
      await session.waitFor(`${editor} .monaco-editor textarea`, 90_000);
      await session.click('[data-testid="case-row"]:nth-child(1)');
      const held = await holdOnClipboard(bigInput("lines"));
      try {
        await session.click('[data-testid="case-input"]');
        await session.press(control, "v");
        await session.waitFor('[data-testid="case-input"][data-large="true"]', 60_000);
      } finally {
        await held.release();
      }
      await session.execute(`document.querySelector('${editor} .monaco-editor textarea').focus();`);
      await session.press(control, "r");
      // The slow compile is sent as the run action sends it, beside the run of the first tab.
      await session.execute(`window.__late = null;
        window.__VELTRIN__.invoke("run_code", { sourceCode: ${JSON.stringify(slowCompile)}, testcases: [{ id: 1, input: "", expectedOutput: "" }],
          compilerPath: "g++", flags: ["-O2", "-std=c++17", "-fconstexpr-ops-limit=100000000"], timeLimitMs: 1000 })
          .then((r) => (window.__late = r.compilerOutput), (e) => (window.__late = "rejected: " + e));`);
      const start = Date.now();
      let done = false;
      while (Date.now() - start < 150_000 && running(pid)) {
        await sleep(1000);
        try {
          const late = await session.execute<string | null>("return window.__late;");
          if (late !== null) {
            done = late.includes("exceeds limit");
            if (!done) seen.push(`try ${attempt + 1}: ${late.slice(0, 200)}`);
            break;
          }
        } catch {
          break;
        }
      }
      await sleep(12_000); // the engine's idle contexts go on a timer of their own
      if (!running(pid)) {
        ended++;
        seen.push(`try ${attempt + 1}: ended ${Math.round((Date.now() - start) / 1000)} s after the Run`);
      } else if (!done) seen.push(`try ${attempt + 1}: no reply with the compile's error within 150 s`);
    } finally {
      await close();
    }
  }
  console.log(`the program ended in ${ended} of ${tries} starts; ${seen.join("; ")}; ${loadNow()}`);
});
