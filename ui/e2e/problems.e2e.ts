import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test as base, expect, problemJson, type FrontendOptions } from "./frontend";
import { judgePage, startLocalServer, type LocalServer } from "./fixtures/localServer";
import { clickAndSeeCopyMark, goTo, openApp, screenshotBothThemes, settingsFile } from "./fixtures/pages";

const statement = [
  "计算 $a+b$ 的值，其中 $|a|,|b| \\le 10^9$。",
  "",
  "$$",
  "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
  "$$",
  "",
  "$$a_i \\times b_i \\le 10^{18}$$",
  "",
  "<script>window.__injected = true</script>",
  "",
  "[题解](javascript:alert(1)) 与 [帮助](https://www.luogu.com.cn/discuss)",
].join("\n");

const judgeProblems: Record<string, Record<string, unknown>> = {
  P1001: {
    title: "A+B Problem",
    difficulty: 2,
    limits: { time: [1000], memory: [131072] },
    content: { description: statement, formatI: "两个整数 $a,b$。", formatO: "一个整数。", hint: "注意 **long long**。" },
    samples: [
      ["1 2\n", "3\n"],
      ["20 30\n", "50\n"],
    ],
  },
};

const oldP1001 = { ...problemJson({ id: "P1001", title: "旧的 A+B", timeLimitMs: 2000, memoryLimitKb: 65536 }), isFavorite: true, lastPracticed: "2026-01-02T03:04:05Z" };
const p1002 = { ...problemJson({ id: "P1002", title: "过河卒", timeLimitMs: 1000, memoryLimitKb: 128000 }), oj: "Luogu", difficulty: "普及-", samples: [] };

const test = base.extend<{ judge: LocalServer }>({
  judge: async ({}, use) => {
    const judge = await startLocalServer((request) => {
      const id = decodeURIComponent(request.path.replace(/^\/problem\//, ""));
      const problem = judgeProblems[id];
      return problem
        ? { status: 200, body: judgePage(problem), contentType: "text/html; charset=utf-8" }
        : { status: 404, body: "no such problem", contentType: "text/plain" };
    });
    await use(judge);
    await judge.close();
  },
  frontendOptions: async ({ judge }, use) => {
    const options: FrontendOptions = {
      dataFiles: { "settings.json": settingsFile(), "problems.json": JSON.stringify([p1002, oldP1001]) },
      args: ["--judge-origin", judge.origin],
    };
    await use(options);
  },
});

test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });

const savedProblems = (dataDir: string) => JSON.parse(readFileSync(join(dataDir, "problems.json"), "utf8")) as { id: string }[];

async function importProblem(page: Page, text: string) {
  await page.getByTestId("import-open").click();
  await expect(page.getByTestId("import-input")).toBeFocused();
  await page.getByTestId("import-input").fill(text);
  await page.getByTestId("import-confirm").click();
}

test("importing p1001 replaces the stored card and opens its statement", async ({ page, frontend, judge }) => {
  await openApp(page, frontend.url);
  await goTo(page, "最近做题 (Ctrl+K)");
  await expect(page.getByTestId("problem-card")).toHaveCount(2);
  await screenshotBothThemes(page, test.info(), "problems-bank");

  await importProblem(page, "p1001");
  const detail = page.getByTestId("problem-detail");
  await expect(detail).toBeVisible();
  await expect(page.getByTestId("import-dialog")).toHaveCount(0);
  // The focus went with the dialog: into the statement's first control.
  await expect(page.getByTestId("detail-open-source")).toBeFocused();
  expect(judge.seen.map((r) => r.path)).toStrictEqual(["/problem/P1001"]);

  await expect(page.getByTestId("detail-title")).toHaveText("A+B Problem");
  await expect(page.getByTestId("detail-time")).toHaveText("时间限制: 1000 ms");
  await expect(page.getByTestId("detail-memory")).toHaveText("空间限制: 128 MB");
  const description = page.getByTestId("detail-description");
  await expect(description.locator(".katex").first()).toBeVisible();
  // Both the fenced formula and the one written on one line stand as display math.
  await expect(description.locator(".katex-display")).toHaveCount(2);
  await expect(description).toContainText("<script>window.__injected = true</script>");
  expect(await page.evaluate(() => (window as unknown as { __injected?: boolean }).__injected)).toBeUndefined();
  await expect(description.locator("script")).toHaveCount(0);
  await expect(description.getByRole("link", { name: "题解" })).toHaveAttribute("href", "");
  await expect(description.getByRole("link", { name: "帮助" })).toHaveAttribute("href", "https://www.luogu.com.cn/discuss");
  await expect(page.getByTestId("detail-sample-output-2")).toHaveText("50\n");
  await clickAndSeeCopyMark(page.getByTestId("detail-sample-input-1-copy"));
  await screenshotBothThemes(page, test.info(), "problems-detail");

  await page.getByTestId("detail-close").click();
  await expect(detail).toHaveCount(0);
  const cards = page.getByTestId("problem-card");
  await expect(cards).toHaveCount(2);
  await expect(cards.first()).toHaveAttribute("data-problem-id", "P1001");
  await expect(cards.first()).toContainText("A+B Problem");
  await expect(cards.first()).toContainText("普及-");
  const saved = savedProblems(frontend.dataDir);
  expect(saved.map((p) => p.id)).toStrictEqual(["P1001", "P1002"]);
  expect(saved[0]).toMatchObject({ title: "A+B Problem", isFavorite: false, lastPracticed: null, oj: "Luogu" });
});

test("开始练习 opens the problem's tab with its samples as cases and the statement beside it", async ({ page, frontend }) => {
  await openApp(page, frontend.url);
  await goTo(page, "最近做题 (Ctrl+K)");
  await importProblem(page, "P1001");
  await page.getByTestId("detail-practice").click();
  await expect(page.locator('[data-page="editor"]')).toBeVisible();
  const s = await page.evaluate(() => window.__veltrinStoreProbe!.state());
  const tab = s.tabs.find((t) => t.id === s.activeTabId)!;
  expect(tab.title).toBe("P1001.cpp");
  expect(tab.problemId).toBe("P1001");
  expect(tab.testcases).toStrictEqual([
    { id: 1, input: "1 2\n", expectedOutput: "3\n" },
    { id: 2, input: "20 30\n", expectedOutput: "50\n" },
  ]);
  expect(s.activeProblem?.title).toBe("A+B Problem");

  const viewer = page.getByTestId("problem-viewer");
  await expect(viewer.getByTestId("viewer-label")).toHaveText("P1001");
  await expect(viewer.getByTestId("viewer-meta")).toHaveText("1000ms 128MB");
  await expect(viewer.locator(".katex-display")).toHaveCount(2);
  await expect(viewer).toContainText("<script>window.__injected = true</script>");
  await expect(viewer.getByTestId("viewer-sample")).toHaveCount(2);
  await screenshotBothThemes(page, test.info(), "problems-viewer");

  // The select opens another problem of the bank; the tab it had stays as it was.
  await viewer.getByTestId("viewer-select").selectOption("P1002");
  await expect(viewer.getByTestId("viewer-label")).toHaveText("P1002");
  await expect(viewer.getByTestId("viewer-sample")).toHaveCount(0);
  await expect(viewer.getByTestId("viewer-meta")).toHaveText("1000ms 125MB");
});

test("a PDF chosen in the viewer replaces the statement until it is closed, even when it cannot be read", async ({ page, frontend }) => {
  await openApp(page, frontend.url);
  const viewer = page.getByTestId("problem-viewer");
  await expect(viewer.getByTestId("viewer-problem")).toBeVisible();
  await viewer.getByTestId("viewer-pdf-input").setInputFiles({ name: "broken.pdf", mimeType: "application/pdf", buffer: Buffer.from("not a pdf at all") });
  await expect(viewer.getByTestId("viewer-pdf")).toContainText("PDF 已载入");
  await expect(viewer.getByTestId("viewer-label")).toHaveText("本地 PDF 题面");
  await expect(viewer.locator('iframe[title="PDF Viewer"]')).toHaveAttribute("src", /^blob:/);
  await viewer.getByTestId("viewer-pdf-close").click();
  await expect(viewer.getByTestId("viewer-problem")).toBeVisible();
  await expect(viewer.getByTestId("viewer-label")).toHaveText("P1002");
});

test.describe("a failed import", () => {
  test("of an unknown problem shows the judge's status and keeps the dialog", async ({ page, frontend }) => {
    await openApp(page, frontend.url);
    await goTo(page, "最近做题 (Ctrl+K)");
    await importProblem(page, "P404");
    await expect(page.getByTestId("import-error")).toHaveText("Luogu server returned status 404 Not Found");
    await expect(page.getByTestId("import-input")).toHaveValue("P404");
    await expect(page.getByTestId("import-input")).toBeFocused();
    await expect(page.getByTestId("import-confirm")).toHaveText("确定拉取");
    // Cancelling keeps the text and the error for the next opening.
    await page.getByTestId("import-cancel").click();
    await expect(page.getByTestId("import-dialog")).toHaveCount(0);
    await page.getByTestId("import-open").click();
    await expect(page.getByTestId("import-error")).toHaveText("Luogu server returned status 404 Not Found");
    await expect(page.getByTestId("problem-card")).toHaveCount(2);
  });

  test("whose save fails shows the save error and adds no card", async ({ page, frontend }) => {
    await openApp(page, frontend.url);
    await goTo(page, "最近做题 (Ctrl+K)");
    // A folder where the data file should be cannot be replaced by a file.
    rmSync(join(frontend.dataDir, "problems.json"));
    mkdirSync(join(frontend.dataDir, "problems.json", "blocker"), { recursive: true });
    await importProblem(page, "P1001");
    await expect(page.getByTestId("import-error")).toContainText("problems.json");
    await expect(page.getByTestId("import-dialog")).toBeVisible();
    await expect(page.getByTestId("problem-detail")).toHaveCount(0);
    const cards = page.getByTestId("problem-card");
    await expect(cards).toHaveCount(2);
    await expect(cards.first()).toHaveAttribute("data-problem-id", "P1002");
  });
});
