import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test, expect, problemJson } from "./frontend";
import { settingsFile } from "./fixtures/pages";

// The test front end compresses with brotli on every request, which takes
// seconds for the editor's bundle; gzip keeps the page load short.
test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });
// Each test compiles with the real g++, several at once on a shared machine.
test.describe.configure({ timeout: 120_000 });

const sumProgram = [
  "#include <iostream>",
  "int main() {",
  "    long long a, b;",
  "    std::cin >> a >> b;",
  "    std::cout << a + b << std::endl;",
  "    return 0;",
  "}",
  "",
].join("\n");

// The editor runs compile with the program's full default flags.
const settingsJson = (changes: Record<string, unknown> = {}) =>
  settingsFile({ compilerFlags: ["-O2", "-std=c++17", "-Wall", "-Wextra"], ...changes });

const sumProblem = {
  ...problemJson({ id: "P1001", title: "A+B Problem", timeLimitMs: 1000, memoryLimitKb: 131072 }),
  samples: [
    { input: "1 2\n", output: "3\n" },
    { input: "20 30\n", output: "50\n" },
  ],
};

const dataFiles = (settings: Record<string, unknown> = {}) => ({
  "problems.json": JSON.stringify([sumProblem]),
  "settings.json": settingsJson(settings),
});

async function openEditor(page: Page, url: string) {
  await page.goto(url);
  await expect.poll(() => page.evaluate(() => window.__veltrinStoreProbe?.state().hydrated)).toBe(true);
  await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toBeVisible();
}

const activeCode = (page: Page) =>
  page.evaluate(() => {
    const s = window.__veltrinStoreProbe!.state();
    return s.tabs.find((t) => t.id === s.activeTabId)?.code;
  });

const unindented = (code: string | undefined) => (code ?? "").split("\n").map((line) => line.trimStart());

// Replaces the editor's text as one insertion, so the editor's auto-closing of
// brackets does not change it; the editor indents the lines as it likes.
async function setCode(page: Page, code: string) {
  await page.locator('[data-testid="code-editor"] .monaco-editor .view-lines').click();
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(unindented(code).join("\n"));
  await expect.poll(async () => unindented(await activeCode(page))).toStrictEqual(unindented(code));
}

async function runWithShortcut(page: Page) {
  await page.keyboard.press("Control+r");
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: 60_000 });
  await expect(page.getByTestId("run-button")).toContainText("运行评测");
}

const readSolves = (dataDir: string): unknown[] => {
  const path = join(dataDir, "solves.json");
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : [];
};

// The runner panel's headers and badges that show less than their whole text:
// each must fit its own box and every box around it that clips. Only the output
// note may give way, with an ellipsis.
const clippedInRunner = (page: Page) =>
  page.evaluate(() => {
    const panel = document.querySelector('[data-testid="runner-panel"]')!;
    const whole = panel.querySelectorAll(
      '[data-testid^="runner-tab-"], [data-testid="result-summary"], [data-testid="verdict-badge"], [data-testid="runner-label"] *:not([data-testid="output-note"])',
    );
    const clipped: string[] = [];
    for (const el of whole) {
      const box = el.getBoundingClientRect();
      if (el.scrollWidth > el.clientWidth + 1) clipped.push(`${el.textContent} overflows itself`);
      for (let up = el.parentElement; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowX === "visible") continue;
        const around = up.getBoundingClientRect();
        if (box.left < around.left - 0.5 || box.right > around.right + 0.5) clipped.push(`${el.textContent} is cut by its box`);
      }
    }
    const note = panel.querySelector('[data-testid="output-note"]');
    if (note && note.scrollWidth > note.clientWidth + 1 && getComputedStyle(note).textOverflow !== "ellipsis") {
      clipped.push("the note is cut without an ellipsis");
    }
    return clipped;
  });

test.describe("the editor's text", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles() } });

  test("keeps every key typed in a burst, and a tab switch shows each tab's own text without changing it", async ({
    page,
    frontend,
  }) => {
    await openEditor(page, frontend.url);
    await setCode(page, "int first;");
    await page.keyboard.press("Control+s");
    const tabs = () =>
      page.evaluate(() => window.__veltrinStoreProbe!.state().tabs.map((t) => ({ code: t.code, modified: t.isModified })));
    await expect.poll(async () => (await tabs())[0].modified).toBe(false);

    await page.keyboard.press("Control+n");
    await expect(page.getByTestId("editor-tab")).toHaveCount(2);
    await expect.poll(async () => (await tabs())[1].modified).toBe(false);
    await page.locator('[data-testid="code-editor"] .monaco-editor .view-lines').click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
    const burst = "int second_tab_text_typed_in_one_burst_0123456789;";
    await page.keyboard.type(burst, { delay: 0 });
    await expect.poll(async () => (await tabs())[1].code).toBe(burst);

    await page.getByTestId("editor-tab").first().click();
    await expect(page.locator('[data-testid="code-editor"] .view-lines')).toContainText("int first;");
    expect((await tabs())[0]).toStrictEqual({ code: "int first;", modified: false });
    await page.getByTestId("editor-tab").nth(1).click();
    await expect(page.locator('[data-testid="code-editor"] .view-lines')).toContainText("0123456789");
    expect((await tabs())[1].code).toBe(burst);
  });
});

// Focuses the editor's own input without a click, which would move the cursor.
const focusEditor = (page: Page) =>
  page.locator('[data-testid="code-editor"] .monaco-editor').locator("textarea, .native-edit-context").first().focus();

test.describe("each tab's own editor model", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles() } });

  test("keeps its undo history and cursor across a tab switch", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await setCode(page, "int first;");
    // The cursor goes after "int".
    await page.keyboard.press("Home");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");

    await page.keyboard.press("Control+n");
    await expect(page.getByTestId("editor-tab")).toHaveCount(2);
    await setCode(page, "int second;");
    await page.getByTestId("editor-tab").first().click();
    await expect(page.locator('[data-testid="code-editor"] .view-lines')).toContainText("int first;");

    await focusEditor(page);
    await page.keyboard.type("X");
    await expect.poll(() => activeCode(page)).toBe("intX first;");
    await page.keyboard.press("Control+z");
    await expect.poll(() => activeCode(page)).toBe("int first;");
    // The other tab's history is its own: undoing there goes back within its own text.
    await page.getByTestId("editor-tab").nth(1).click();
    await focusEditor(page);
    await page.keyboard.press("Control+z");
    await expect
      .poll(async () => {
        const code = (await activeCode(page)) ?? "";
        return code !== "int second;" && "int second;".startsWith(code);
      })
      .toBe(true);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(() => activeCode(page)).toBe("int second;");
  });

  test("a syntax check answered after a tab switch marks only the tab it was asked for", async ({ page, frontend }) => {
    const checked = () => page.waitForResponse((r) => (r.request().postData() ?? "").includes('"check_syntax"'));
    const marks = page.locator('[data-testid="code-editor"] .squiggly-error');
    await openEditor(page, frontend.url);
    await page.keyboard.press("Control+n");
    await expect(page.getByTestId("editor-tab")).toHaveCount(2);
    let answered = checked();
    await setCode(page, sumProgram);
    await answered;

    await page.getByTestId("editor-tab").first().click();
    answered = checked();
    await setCode(page, sumProgram.replace("return 0;", "return 0"));
    // Switched away before the 800 ms pause is over: the answer comes while the valid tab is shown.
    await page.getByTestId("editor-tab").nth(1).click();
    await answered;
    await page.waitForTimeout(1000);
    await expect(page.locator('[data-testid="code-editor"] .view-lines')).toContainText("return 0;");
    await expect(marks).toHaveCount(0);

    await page.getByTestId("editor-tab").first().click();
    await expect(marks.first()).toBeAttached({ timeout: 15_000 });
  });
});

test.describe("the editor's view across a page switch", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles() } });

  test("keeps the cursor where it was when the page comes back", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await setCode(page, "int a;\nint bcdefg;\nint c;");
    // Line 2, column 5: after "int ".
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("ArrowDown");
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowRight");

    await page.getByTitle("最近做题 (Ctrl+K)", { exact: true }).click();
    await expect(page.locator('[data-page="problems"]')).toBeAttached();
    await expect(page.locator('[data-testid="code-editor"]')).toBeHidden();
    await page.getByTitle("代码编辑器 (Ctrl+E)", { exact: true }).click();
    await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toBeVisible();

    await focusEditor(page);
    await page.keyboard.type("X");
    await expect.poll(() => activeCode(page)).toBe("int a;\nint Xbcdefg;\nint c;");
  });

  test("comes back as the same editor with its history, never waiting for a load", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await setCode(page, "int kept;");
    await page.evaluate(() => {
      const w = window as unknown as { shownEditor: Element | null; waited: boolean };
      w.shownEditor = document.querySelector('[data-testid="code-editor"] .monaco-editor');
      w.waited = false;
      const place = document.querySelector('[data-testid="code-editor"]')!.parentElement!;
      new MutationObserver(() => {
        if (place.textContent!.includes("Loading...")) w.waited = true;
      }).observe(place, { subtree: true, childList: true, characterData: true });
    });

    for (const away of ["对拍器 (Stress Tester)", "最近做题 (Ctrl+K)"]) {
      await page.getByTitle(away, { exact: true }).click();
      await expect(page.locator('[data-page="editor"]')).toHaveCount(0);
      await expect(page.locator('[data-testid="code-editor"]')).toBeHidden();
      await page.getByTitle("代码编辑器 (Ctrl+E)", { exact: true }).click();
      await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toBeVisible();
    }
    expect(
      await page.evaluate(() => {
        const w = window as unknown as { shownEditor: Element | null; waited: boolean };
        return { same: w.shownEditor === document.querySelector('[data-testid="code-editor"] .monaco-editor'), waited: w.waited };
      }),
    ).toStrictEqual({ same: true, waited: false });

    await focusEditor(page);
    await page.keyboard.press("End");
    await page.keyboard.type("X");
    await expect.poll(() => activeCode(page)).toBe("int kept;X");
    // The model's undo history came back with it.
    await page.keyboard.press("Control+z");
    await expect.poll(() => activeCode(page)).toBe("int kept;");
  });
});

test.describe("the hidden terminal", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles() } });

  test("takes no focus: Tab from its sub-tab goes on to the cases, never into the shell", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await expect(page.locator('[data-testid="terminal"] .xterm')).toBeAttached();
    await expect(page.getByTestId("runner-tab-cases")).toHaveAttribute("data-selected", "true");
    await page.getByTestId("runner-tab-terminal").focus();
    const stops: string[] = [];
    for (let i = 0; i < 10; i++) {
      await page.keyboard.press("Tab");
      stops.push(
        await page.evaluate(() => {
          const at = document.activeElement;
          if (!at || at === document.body) return "nothing";
          if (at.closest('[data-testid="terminal-layer"]')) return "terminal";
          return at.getAttribute("data-testid") ?? at.getAttribute("title") ?? at.tagName;
        }),
      );
    }
    expect(stops[0]).toBe("添加测试例");
    expect(stops).toContain("case-row");
    expect(stops).toContain("case-input");
    expect(stops).toContain("case-expected");
    expect(stops).not.toContain("terminal");
  });
});

test.describe("judging from the editor", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles() } });

  test("an accepted run shows its time and memory, AC badges, and records one solve", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    const before = readSolves(frontend.dataDir).length;
    await setCode(page, sumProgram);
    const modified = () => page.evaluate(() => window.__veltrinStoreProbe!.state().tabs[0].isModified);
    expect(await modified()).toBe(true);
    await page.keyboard.press("Control+s");
    await expect.poll(modified).toBe(false);
    await runWithShortcut(page);

    const result = await page.evaluate(() => window.__veltrinStoreProbe!.state().tabs[0].runResult!);
    expect(result.overallVerdict).toBe("AC");
    await expect(page.locator("footer")).toContainText(`AC 全样例通过 (${result.totalTimeMs}ms · ${result.maxMemoryKb}KB)`);
    expect(result.maxMemoryKb).toBeGreaterThan(0);
    const rows = page.getByTestId("case-row");
    await expect(rows).toHaveCount(2);
    for (const row of await rows.all()) await expect(row.getByTestId("verdict-badge")).toHaveText("AC");
    await expect(page.getByTestId("output-note")).toHaveText("100% 匹配一致");
    await expect(page.getByTestId("result-summary")).toContainText(`${result.totalTimeMs} ms / ${result.maxMemoryKb} KB`);

    await expect.poll(() => readSolves(frontend.dataDir).length).toBe(before + 1);
    const solve = readSolves(frontend.dataDir).at(-1) as Record<string, unknown>;
    expect(solve).toMatchObject({
      problemId: "P1001",
      title: "A+B Problem",
      oj: "luogu",
      verdict: "AC",
      timeMs: result.totalTimeMs,
      memoryKb: result.maxMemoryKb,
    });

    await page.screenshot({ path: test.info().outputPath("editor-one-dark-pro.png") });
    await page.getByTitle("切换主题配色").click();
    await expect(page.locator("html")).toHaveAttribute("data-theme", "GitHubLight");
    await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toHaveCSS("background-color", "rgb(255, 255, 255)");
    await page.waitForTimeout(300); // the page's colour fade lasts 0.15 s
    await page.screenshot({ path: test.info().outputPath("editor-github-light.png") });
  });

  test.describe("a wrong answer", () => {
    const cases = [
      {
        name: "with other digits is a diff",
        body: "std::cout << a + b + 1 << std::endl;",
        note: "内容不符 (Diff)",
        actual: "4",
      },
      {
        name: "with an extra blank line before the sum differs only in white space",
        body: 'std::cout << "\\n" << a + b << std::endl;',
        note: "末尾空格/换行差异",
        actual: "\n3",
      },
    ];
    for (const c of cases) {
      test(c.name, async ({ page, frontend }) => {
        await openEditor(page, frontend.url);
        await setCode(page, sumProgram.replace("std::cout << a + b << std::endl;", c.body));
        await runWithShortcut(page);
        await expect(page.getByTestId("case-row").first().getByTestId("verdict-badge")).toHaveText("WA");
        await expect(page.getByTestId("output-note")).toHaveText(c.note);
        expect((await page.getByTestId("actual-output-text").textContent())!.trimEnd()).toBe(c.actual);
        await expect(page.locator("footer")).toContainText("WA 评测未通过 (");
        expect(readSolves(frontend.dataDir)).toStrictEqual([]);
      });
    }
  });

  test("a run over the time limit keeps every header and badge of the panel whole beside the statement viewer", async ({
    page,
    frontend,
  }) => {
    await openEditor(page, frontend.url);
    await expect(page.getByTestId("problem-viewer")).toBeVisible();
    await setCode(page, "int main() { volatile long long spin = 0; while (true) spin = spin + 1; }");
    await runWithShortcut(page);
    await expect(page.getByTestId("case-row").first().getByTestId("verdict-badge")).toHaveText("TLE");
    await expect(page.getByTestId("output-note")).toHaveText("内容不符 (Diff)");
    const timeMs = await page.evaluate(() => window.__veltrinStoreProbe!.state().tabs[0].runResult!.testcases[0].timeMs);
    await expect(page.getByTestId("output-time")).toHaveText(`${timeMs}ms`);
    expect(await clippedInRunner(page)).toStrictEqual([]);
    // At the window's default size the note is whole too.
    const note = page.getByTestId("output-note");
    expect(await note.evaluate((n) => n.scrollWidth <= n.clientWidth)).toBe(true);
  });

  test("a compile error shows the red dot and the compiler's text", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await setCode(page, sumProgram.replace("return 0;", "return undeclared_name;"));
    await runWithShortcut(page);
    await expect(page.getByTestId("compile-error-dot")).toBeVisible();
    await expect(page.getByTestId("result-summary")).toHaveText("Compilation Error");
    await expect(page.locator("footer")).toContainText("Compilation Error");
    await expect(page.getByTestId("verdict-badge")).toHaveCount(0);
    await page.getByTestId("runner-tab-output").click();
    await expect(page.getByTestId("compiler-output")).toContainText("undeclared_name");
    await expect(page.getByTestId("compiler-output")).toContainText("error");
  });

  test("a pause in typing marks the error line in the editor", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await setCode(page, sumProgram.replace("return 0;", "return 0"));
    // The check runs 800 ms after the last edit; g++ puts the missing ';' after "return 0".
    const marks = page.locator('[data-testid="code-editor"] .squiggly-error');
    await expect(marks.first()).toBeAttached({ timeout: 15_000 });
    const mark = (await marks.first().boundingBox())!;
    const line = (await page.locator(".view-line", { hasText: "return 0" }).boundingBox())!;
    expect(mark.y).toBeGreaterThanOrEqual(line.y - 1);
    expect(mark.y + mark.height).toBeLessThanOrEqual(line.y + line.height + 1);

    // Mending the text clears the marks at the next pause.
    await setCode(page, sumProgram);
    await expect(marks).toHaveCount(0, { timeout: 15_000 });
  });
});

test.describe("the tab strip with many tabs beside the viewer", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles() } });

  test("keeps + and 全部关闭 in sight and scrolls the active chip into view", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await expect(page.getByTestId("problem-viewer")).toBeVisible();
    const newTab = page.getByTitle("新建代码文件 (Ctrl+N)", { exact: true }).first();
    for (let i = 0; i < 7; i++) await newTab.click();
    await expect(page.getByTestId("editor-tab")).toHaveCount(8);
    const row = page.getByTestId("tab-row");
    expect(await row.evaluate((r) => r.scrollWidth > r.clientWidth)).toBe(true);

    // Each control is drawn where it stands, not covered or scrolled away.
    const onTop = async (title: string) => {
      const box = (await page.getByTitle(title, { exact: true }).first().boundingBox())!;
      return page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("title") ?? null,
        [box.x + box.width / 2, box.y + box.height / 2],
      );
    };
    expect(await onTop("新建代码文件 (Ctrl+N)")).toBe("新建代码文件 (Ctrl+N)");
    expect(await onTop("关闭全部标签页")).toBe("关闭全部标签页");

    const wholeInRow = async (chip: import("@playwright/test").Locator) => {
      await page.waitForTimeout(300); // the chips' enter animation
      const r = (await row.boundingBox())!;
      const c = (await chip.boundingBox())!;
      return c.x >= r.x - 1 && c.x + c.width <= r.x + r.width + 1;
    };
    const chips = page.getByTestId("editor-tab");
    await expect(chips.last()).toHaveAttribute("data-active", "true");
    expect(await wholeInRow(chips.last())).toBe(true);
    // A switch made elsewhere (here through the store) brings the first chip back into view.
    await page.evaluate(() => window.__veltrinStoreProbe!.state().setActiveTabId("tab-1"));
    await expect(chips.first()).toHaveAttribute("data-active", "true");
    expect(await wholeInRow(chips.first())).toBe(true);
    await page.screenshot({ path: test.info().outputPath("tab-strip-many-tabs.png") });

    // The chips are reached with Tab and switched with Enter.
    await chips.nth(3).focus();
    await page.keyboard.press("Tab");
    await expect(chips.nth(3).getByTitle("关闭标签页 (Ctrl+W)")).toBeFocused();
    await expect(chips.nth(3).getByTitle("关闭标签页 (Ctrl+W)")).toHaveCSS("opacity", "1");
    await page.keyboard.press("Tab");
    await expect(chips.nth(4)).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(chips.nth(4)).toHaveAttribute("data-active", "true");
  });
});

test.describe("closing every tab", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles() } });

  test("shows the empty state, from which a new tab brings the editor back", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    await page.getByTestId("editor-tab").hover();
    // Read in the commit that closes the tab: the chip still fades out, and is no tab from then on.
    const closing = await page.evaluate(
      () =>
        new Promise<{ chips: number; tabs: number }>((resolve) => {
          const row = document.querySelector('[data-testid="tab-row"]')!;
          new MutationObserver((_, observer) => {
            if (!document.querySelector('[data-testid="editor-empty"]')) return;
            observer.disconnect();
            const tabs = row.querySelectorAll('[data-testid="editor-tab"], [role="tab"], [aria-selected]').length;
            resolve({ chips: row.querySelectorAll(":scope > div").length, tabs });
          }).observe(document.body, { subtree: true, childList: true, attributes: true });
          document.querySelector<HTMLElement>('[title="关闭标签页 (Ctrl+W)"]')!.click();
        }),
    );
    expect(closing).toStrictEqual({ chips: 1, tabs: 0 });
    await expect(page.getByTestId("editor-empty")).toContainText("当前无打开的代码标签页");
    await expect(page.getByText("未打开任何代码文件")).toBeVisible();
    await expect(page.getByTestId("run-button")).toBeDisabled();
    await page.getByTestId("editor-empty").getByRole("button", { name: "新建代码文件 (Ctrl+N)" }).click();
    await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toBeVisible();
    // The closed chip may still be fading out; it no longer counts as a tab.
    const chips = page.getByTestId("editor-tab");
    await expect(chips).toHaveCount(1);
    await expect(chips).toHaveText("solution_1.cpp");
    await expect(chips).toHaveAttribute("data-active", "true");
    await expect(page.getByRole("tab", { selected: true })).toHaveCount(1);
  });
});

test.describe("with a compiler that cannot be started", () => {
  test.use({ frontendOptions: { dataFiles: dataFiles({ compilerPath: "/no/such/g++" }) } });

  test("the rejected run and check are shown as the text says, and the page keeps working", async ({ page, frontend }) => {
    const logged: string[] = [];
    page.on("console", (m) => m.type() === "error" && logged.push(m.text()));
    await openEditor(page, frontend.url);
    await setCode(page, sumProgram);
    await expect.poll(() => logged.some((l) => l.startsWith("Syntax check failed:")), { timeout: 15_000 }).toBe(true);

    await runWithShortcut(page);
    await expect(page.getByTestId("result-summary")).toHaveText("Compilation Error");
    await expect(page.getByTestId("compile-error-dot")).toBeVisible();
    const shown = await page.evaluate(() => window.__veltrinStoreProbe!.state().tabs[0].runResult!);
    expect(shown).toMatchObject({ success: false, isCompilationError: true, overallVerdict: "CE", testcases: [] });
    expect(shown.compilerOutput).not.toBe("");
    await page.getByTestId("runner-tab-output").click();
    await expect(page.getByTestId("compiler-output")).toHaveText(shown.compilerOutput);
    await expect(page.getByTestId("compiler-output").locator("..")).toContainText("编译器控制台日志 (/no/such/g++ -O2 -std=c++17)");

    await page.evaluate(() => window.__veltrinStoreProbe!.state().updateSettings({ compilerPath: "g++" }));
    await page.locator('[data-testid="code-editor"] .monaco-editor .view-lines').click();
    await runWithShortcut(page);
    await expect(page.getByTestId("result-summary")).toContainText("AC");
  });
});

test.describe("running in the terminal", () => {
  // The widget's rows hold only what is on screen: a tall window keeps the whole run in view.
  test.use({ frontendOptions: { dataFiles: dataFiles({ preferTerminalRun: true }) }, viewport: { width: 1280, height: 1600 } });

  test("Run compiles and runs in the shell, and typed input reaches the program", async ({ page, frontend }) => {
    await openEditor(page, frontend.url);
    const program = sumProgram.replace(
      "    long long a, b;",
      '    std::cout << "READY" << "-FOR-INPUT" << std::endl;\n    long long a, b;',
    ).replace("std::cout << a + b << std::endl;", 'std::cout << "SUM=" << a + b << std::endl;');
    await setCode(page, program);
    const terminal = page.locator('[data-testid="terminal"] .xterm-rows');
    await expect(terminal).toContainText("[Veltrin IDE Terminal] 终端已就绪。");
    // The terminal was made before the settings had loaded; a font change makes
    // it again, now with the hint of the terminal preference.
    await page.evaluate(() => window.__veltrinStoreProbe!.state().updateSettings({ fontSize: 15 }));
    await expect(terminal).toContainText("提示: 你已开启终端首选模式，点击上方运行按钮将在此处编译并运行你的代码。");
    await expect(terminal).toContainText("$");

    await page.getByTestId("run-button").click();
    await expect(page.getByTestId("runner-tab-terminal")).toHaveAttribute("data-selected", "true");
    await expect(terminal).toContainText("[System] 正在准备终端运行...");
    await expect(terminal).toContainText("编译完成将自动运行");
    await expect(terminal).toContainText("READY-FOR-INPUT", { timeout: 20_000 });
    expect(await page.evaluate(() => window.__veltrinStoreProbe!.state().tabs[0].runResult)).toBeNull();

    await page.locator('[data-testid="terminal"]').click();
    await page.keyboard.type("20 22");
    await page.keyboard.press("Enter");
    await expect(terminal).toContainText("SUM=42", { timeout: 10_000 });
    await page.screenshot({ path: test.info().outputPath("editor-terminal-run.png") });

    // The shell's own end is reported; ending it here also lets it write its history before the test's home goes.
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await expect(terminal).toContainText("[Process Exited]");
  });
});
