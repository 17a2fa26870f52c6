import type { Page } from "@playwright/test";
import { test, expect } from "./frontend";
import { clickAndSeeCopyMark, goTo, openApp, replaceEditorText, screenshotBothThemes, settingsFile, sumProgram } from "./fixtures/pages";

test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });
test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile(), "problems.json": "[]" } } });

const state = (page: Page) => page.evaluate(() => window.__veltrinStoreProbe!.state());

async function openStress(page: Page, url: string, solution: string) {
  await openApp(page, url);
  await goTo(page, "对拍器 (Stress Tester)");
  await expect(page.getByTestId("stress-ready")).toContainText("准备就绪，点击右上角「开始对拍」");
  await expect(page.locator('[data-testid="stress-editor"] .monaco-editor')).toBeVisible();
  await replaceEditorText(page, '[data-testid="stress-editor"]', solution);
  await expect.poll(async () => (await state(page)).stressSolCode.replace(/\s+/g, "")).toBe(solution.replace(/\s+/g, ""));
}

async function start(page: Page) {
  await page.getByTestId("stress-start").click();
  await expect(page.getByTestId("stress-start")).toBeDisabled();
  await expect(page.getByTestId("stress-start")).toContainText("正在自动化对拍...");
  await expect(page.getByTestId("stress-rounds")).toBeDisabled();
  await expect(page.getByTestId("stress-start")).toBeEnabled({ timeout: 60_000 });
}

test("a correct solution passes all 50 rounds of the default reference and generator", async ({ page, frontend }) => {
  await openStress(page, frontend.url, sumProgram);
  // The reference and the generator are the templates as they stand.
  await page.getByTestId("stress-subtab-brute").click();
  await expect(page.getByTestId("stress-subtab-brute")).toHaveAttribute("data-selected", "true");
  await expect(page.locator('[data-testid="stress-editor"] .view-lines')).toContainText("暴力 / 保证正确的基准代码");
  await page.getByTestId("stress-subtab-gen").click();
  await expect(page.locator('[data-testid="stress-editor"] .view-lines')).toContainText("随机测试数据生成器");

  await start(page);
  await expect(page.getByTestId("stress-headline")).toHaveText("对拍全部通过！已完成 50 / 50 组随机数据比对，未发现反例");
  const result = (await state(page)).stressResult!;
  expect(result).toMatchObject({ success: true, totalRounds: 50, passedRounds: 50, failedRound: null });
  await screenshotBothThemes(page, test.info(), "stress-passed");
});

test("a counterexample becomes a case of the active tab", async ({ page, frontend }) => {
  await openStress(page, frontend.url, sumProgram.replace("a + b", "a + b + 1"));
  await page.getByTestId("stress-rounds").selectOption("10");
  await start(page);
  await expect(page.getByTestId("stress-headline")).toContainText("在第 1 组数据发现差异！(");
  const failed = (await state(page)).stressResult!.failedRound!;
  const [a, b] = failed.input.trim().split(" ").map(BigInt);
  expect(failed.bruteOutput.trim()).toBe(String(a + b));
  expect(failed.solOutput.trim()).toBe(String(a + b + 1n));
  await expect(page.getByTestId("stress-input")).toHaveText(failed.input);
  await expect(page.getByTestId("stress-sol-output")).toHaveText(failed.solOutput);
  await expect(page.getByTestId("stress-brute-output")).toHaveText(failed.bruteOutput);
  await clickAndSeeCopyMark(page.getByTestId("stress-copy-input"));
  await screenshotBothThemes(page, test.info(), "stress-counterexample");

  const before = (await state(page)).tabs[0].testcases;
  await page.getByTestId("stress-import").click();
  await expect(page.locator('[data-page="editor"]')).toBeVisible();
  const s = await state(page);
  expect(s.activeNav).toBe("editor");
  const tab = s.tabs.find((t) => t.id === s.activeTabId)!;
  expect(tab.testcases).toStrictEqual([
    ...before,
    { id: Math.max(0, ...before.map((c) => c.id)) + 1, input: failed.input, expectedOutput: failed.bruteOutput },
  ]);
});

test("a solution that does not compile shows the compiler's text", async ({ page, frontend }) => {
  await openStress(page, frontend.url, sumProgram.replace("return 0;", "return undeclared_name;"));
  await start(page);
  await expect(page.getByTestId("stress-headline")).toHaveText("编译错误: 对拍前编译失败");
  await expect(page.getByTestId("stress-compiler-output")).toContainText("undeclared_name");
  // The texts and the result stay in the store when the page is left and shown again.
  await goTo(page, "AI 竞赛教练");
  await goTo(page, "对拍器 (Stress Tester)");
  await expect(page.getByTestId("stress-headline")).toHaveText("编译错误: 对拍前编译失败");
});
