// How the runner panel and the stress page show texts: large ones through a
// view of the rows in sight with nothing lost, the compiler's marks under
// their tokens, and the terminal's shell told the widget's real size.
import type { Page } from "@playwright/test";
import { test, expect } from "./frontend";
import { goTo, openApp, replaceEditorText, settingsFile } from "./fixtures/pages";

test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });
test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile(), "problems.json": "[]" } } });
test.describe.configure({ timeout: 120_000 });

const state = (page: Page) => page.evaluate(() => window.__veltrinStoreProbe!.state());
const activeTab = async (page: Page) => {
  const s = await state(page);
  return s.tabs.find((t) => t.id === s.activeTabId)!;
};

const printLines = (count: number) =>
  ["#include <cstdio>", "int main() {", `for (int i = 0; i < ${count}; ++i) std::printf("%09d\\n", i);`, "return 0;", "}", ""].join("\n");

async function openEditor(page: Page, url: string) {
  await openApp(page, url);
  await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toBeVisible();
}

async function setCode(page: Page, code: string) {
  await replaceEditorText(page, '[data-testid="code-editor"]', code);
  await expect.poll(async () => (await activeTab(page)).code.replace(/\s+/g, "")).toBe(code.replace(/\s+/g, ""));
}

// What the page puts on the clipboard at the next copy.
const watchCopies = (page: Page) =>
  page.evaluate(() => {
    const seen = window as unknown as { __copied?: string };
    // On the window, so it reads the data after every handler of the page has set it.
    window.addEventListener("copy", (e) => void (seen.__copied = e.clipboardData!.getData("text/plain")));
  });
const copied = (page: Page) => page.evaluate(() => (window as unknown as { __copied?: string }).__copied);

test("a large output shows only the rows in sight, scrolls to its end and copies whole", async ({ page, frontend }) => {
  const lines = 100_000;
  await openEditor(page, frontend.url);
  await setCode(page, printLines(lines));
  await page.keyboard.press("Control+r");
  const output = page.getByTestId("actual-output-text");
  await expect(output).toHaveAttribute("data-rows", String(lines + 1), { timeout: 60_000 });
  await expect(output).toContainText("000000000");
  expect(await page.getByTestId("actual-output-text-rows").locator("> div").count()).toBeLessThan(200);
  const actual = (await activeTab(page)).runResult!.testcases[0].actualOutput;
  expect(actual.length).toBe(lines * 10);

  await output.evaluate((box) => (box.scrollTop = box.scrollHeight));
  await expect(page.getByTestId("actual-output-text-rows")).toContainText(String(lines - 1).padStart(9, "0"));

  await watchCopies(page);
  await output.click();
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Control+c");
  await expect.poll(() => copied(page)).toBe(actual);

  // Typing beside it goes on as usual.
  await page.getByTestId("case-input").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("42");
  await expect.poll(async () => (await activeTab(page)).testcases[0].input).toBe("42");
});

test("a failing round's large texts show in views of their rows and import whole into an editable case", async ({ page, frontend }) => {
  const echo = ["#include <iostream>", "#include <string>", "int main() {", "std::string l;", "while (std::getline(std::cin, l)) std::cout << l << '\\n';", "return 0;", "}", ""].join("\n");
  await openApp(page, frontend.url);
  await goTo(page, "对拍器 (Stress Tester)");
  await expect(page.locator('[data-testid="stress-editor"] .monaco-editor')).toBeVisible();
  await replaceEditorText(page, '[data-testid="stress-editor"]', echo.replace("return 0;", 'std::cout << "extra\\n"; return 0;'));
  await page.getByTestId("stress-subtab-brute").click();
  await replaceEditorText(page, '[data-testid="stress-editor"]', echo);
  await page.getByTestId("stress-subtab-gen").click();
  await replaceEditorText(page, '[data-testid="stress-editor"]', printLines(30_000));
  await expect.poll(async () => (await state(page)).stressGenCode).toContain("30000");
  await page.getByTestId("stress-rounds").selectOption("10");
  await page.getByTestId("stress-start").click();
  await expect(page.getByTestId("stress-headline")).toContainText("在第 1 组数据发现差异！(", { timeout: 60_000 });
  const failed = (await state(page)).stressResult!.failedRound!;
  expect(failed.input.length).toBe(300_000);
  await expect(page.getByTestId("stress-input")).toHaveAttribute("data-rows", "30001");
  await expect(page.getByTestId("stress-sol-output")).toHaveAttribute("data-rows", "30002");
  await expect(page.getByTestId("stress-brute-output")).toHaveAttribute("data-rows", "30001");

  await page.getByTestId("stress-import").click();
  await expect(page.locator('[data-page="editor"]')).toBeVisible();
  await page.getByTestId("case-row").last().click();
  const field = page.getByTestId("case-input");
  await expect(field).toHaveAttribute("data-large", "true");
  await expect(field.locator(".monaco-editor")).toBeVisible();
  const imported = (await activeTab(page)).testcases.at(-1)!;
  expect(imported.input).toBe(failed.input);
  expect(imported.expectedOutput).toBe(failed.bruteOutput);

  // The large field stays editable.
  await field.locator(".view-lines").click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("Z");
  await expect.poll(async () => (await activeTab(page)).testcases.at(-1)!.input).toBe(`Z${failed.input}`);
});

test("a program stopped at the output bound shows the reason beside the output it kept", async ({ page, frontend }) => {
  await openEditor(page, frontend.url);
  await setCode(
    page,
    ["#include <cstdio>", "#include <cstring>", "int main() {", "static char b[1 << 20];", "std::memset(b, 'y', sizeof b);",
      "for (;;) std::fwrite(b, 1, sizeof b, stdout);", "}", ""].join("\n"),
  );
  await page.keyboard.press("Control+r");
  await expect(page.getByTestId("case-row").first().getByTestId("verdict-badge")).toHaveText("RE", { timeout: 60_000 });
  const kept = (await activeTab(page)).runResult!.testcases[0];
  expect(kept.errorMessage).toBe("Output Limit Exceeded (more than 64 MiB)");
  expect(kept.actualOutput.length).toBeGreaterThan(0);
  const reason = page.getByTestId("output-stop-reason");
  await expect(reason).toHaveText("[Error]: Output Limit Exceeded (more than 64 MiB); the output shown is its start");
  await expect(reason).toBeInViewport();
  await expect(page.getByTestId("actual-output-text")).toContainText("yyyyyyyy");
});

// What a runner label draws that lies outside its own column, or where two
// labels draw over each other: each element with text of its own, as far as
// it paints (past its box when its text overflows a box that does not clip),
// cut by every box around it that clips.
const headingFaults = (page: Page) =>
  page.evaluate(() => {
    const faults: string[] = [];
    const drawn = [...document.querySelectorAll('[data-testid="runner-panel"] [data-testid="runner-label"]')].map((label) => {
      const column = label.parentElement!.getBoundingClientRect();
      const boxes: { text: string; left: number; right: number }[] = [];
      for (const el of label.querySelectorAll("*")) {
        const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "");
        if (!ownText) continue;
        const r = el.getBoundingClientRect();
        const paints = getComputedStyle(el).overflowX === "visible" ? Math.max(r.width, el.scrollWidth) : r.width;
        let left = r.left;
        let right = r.left + paints;
        for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
          if (getComputedStyle(up).overflowX === "visible") continue;
          const around = up.getBoundingClientRect();
          left = Math.max(left, around.left);
          right = Math.min(right, around.right);
        }
        if (right <= left) continue;
        const text = el.textContent!;
        if (left < column.left - 0.5 || right > column.right + 0.5)
          faults.push(`${text} (${Math.round(left)}-${Math.round(right)}) leaves its column (${Math.round(column.left)}-${Math.round(column.right)})`);
        boxes.push({ text, left, right });
      }
      return boxes;
    });
    for (let i = 0; i < drawn.length; ++i)
      for (let j = i + 1; j < drawn.length; ++j)
        for (const a of drawn[i])
          for (const b of drawn[j]) if (a.left < b.right - 0.5 && b.left < a.right - 0.5) faults.push(`${a.text} runs into ${b.text}`);
    return faults;
  });

test("the case columns' headings keep clear of each other at every width", async ({ page, frontend }) => {
  await openEditor(page, frontend.url);
  await setCode(page, ["#include <cstdio>", 'int main() { std::puts("1"); }', ""].join("\n"));
  await page.evaluate(() => window.__veltrinStoreProbe!.state().updateTestcase(1, "", "1"));
  await page.keyboard.press("Control+r");
  await expect(page.getByTestId("output-note")).toHaveText("100% 匹配一致", { timeout: 60_000 });
  const expectedLabel = page.locator('[data-testid="runner-label"]:has(+ [data-testid="case-expected"])');
  await expect(expectedLabel).toContainText("1 字符");
  for (const width of [1024, 1400, 900, 800, 640, 480]) {
    await page.setViewportSize({ width, height: 768 });
    await expect.poll(() => headingFaults(page), { message: `at ${width} px` }).toStrictEqual([]);
  }
  // At the window's default size the count is whole.
  await page.setViewportSize({ width: 1024, height: 768 });
  const count = expectedLabel.locator("span", { hasText: "字符" });
  await expect.poll(() => count.evaluate((c) => c.scrollWidth <= c.clientWidth)).toBe(true);
});

test("a live mark after wide characters and after a tab sits under its token", async ({ page, frontend }) => {
  await openEditor(page, frontend.url);
  await setCode(page, ["#include <string>", "int main() {", 'std::string s = "中文中文"; yyy;', "int t;\tqqq;", "}", ""].join("\n"));
  expect((await activeTab(page)).code).toContain("int t;\tqqq;");
  const marks = page.locator('[data-testid="code-editor"] .squiggly-error');
  await expect(marks).toHaveCount(2, { timeout: 20_000 });
  for (const token of ["yyy", "qqq"]) {
    // Where the token's own characters are drawn.
    const at = await page.evaluate((word) => {
      for (const line of document.querySelectorAll('[data-testid="code-editor"] .view-line')) {
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const offset = node.textContent!.indexOf(word);
          if (offset < 0) continue;
          const range = document.createRange();
          range.setStart(node, offset);
          range.setEnd(node, offset + word.length);
          const r = range.getBoundingClientRect();
          const l = line.getBoundingClientRect();
          return { x: r.left, top: l.top, bottom: l.bottom };
        }
      }
      return null;
    }, token);
    expect(at, token).not.toBeNull();
    const underIt = await marks.evaluateAll(
      (all, [x, top, bottom]) =>
        all.some((m) => {
          const r = m.getBoundingClientRect();
          return Math.abs(r.left - x) <= 2 && r.top >= top - 1 && r.bottom <= bottom + 1;
        }),
      [at!.x, at!.top, at!.bottom],
    );
    expect(underIt, token).toBe(true);
  }
});

test.describe("the terminal's size", () => {
  test.use({ viewport: { width: 1024, height: 768 } });

  test("stty size in the shell tells the widget's rows and columns, also after the window grows", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await page.getByTestId("runner-tab-terminal").click();
    const terminal = page.getByTestId("terminal");
    await expect(terminal.locator(".xterm-rows")).toContainText("$");
    const sizeShown = async () => {
      const size = `${await terminal.getAttribute("data-rows")} ${await terminal.getAttribute("data-cols")}`;
      await terminal.click();
      await page.keyboard.type('echo "size=$(stty size)"');
      await page.keyboard.press("Enter");
      await expect(terminal.locator(".xterm-rows")).toContainText(`size=${size}`);
      return size;
    };
    const before = await sizeShown();
    expect(before).not.toBe("24 80");
    await page.setViewportSize({ width: 1400, height: 1000 });
    await expect.poll(async () => `${await terminal.getAttribute("data-rows")} ${await terminal.getAttribute("data-cols")}`).not.toBe(before);
    const after = await sizeShown();
    expect(after).not.toBe(before);
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await expect(terminal.locator(".xterm-rows")).toContainText("[Process Exited]");
  });
});
