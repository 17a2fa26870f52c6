import { test, expect, problemJson } from "./frontend";
import { settingsFile } from "./fixtures/pages";
import { narrowLayout } from "./fixtures/layout";

// The default settings past the first start, so the first-run wizard stays closed.
const pastFirstRun = { "settings.json": settingsFile({ compilerFlags: ["-O2", "-std=c++17", "-Wall", "-Wextra"] }) };
test.use({ frontendOptions: { dataFiles: pastFirstRun } });
// The test front end compresses with brotli unless asked for gzip, which takes seconds for the editor's bundle on a busy machine.
test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });

const darkBackground = "rgb(30, 30, 30)";
const lightBackground = "rgb(255, 255, 255)";

async function openPage(page: import("@playwright/test").Page, url: string) {
  await page.goto(url);
  await expect(page.locator('[data-hydrated="true"]')).toBeAttached();
}

test.describe("bars", () => {
  test("at 800 by 600 the status bar is one row of 24 px and no label of the bars or sub-tabs wraps", async ({
    page,
    frontend,
  }) => {
    await page.setViewportSize({ width: 800, height: 600 });
    await openPage(page, frontend.url);
    await expect(page.getByTestId("runner-tab-terminal")).toBeVisible();
    const layout = () => page.evaluate(`(() => {${narrowLayout}})()`);
    await expect.poll(layout).toEqual({ footer: 24, wrapped: [], outside: 0 });
    await page.getByTitle("对拍器 (Stress Tester)").click();
    await expect(page.getByTestId("stress-subtab-gen")).toBeVisible();
    await expect.poll(layout).toEqual({ footer: 24, wrapped: [], outside: 0 });
    // Every text is still there, given way with an ellipsis where room is short.
    for (const text of ["MinGW 13.1.0 (x64)", "UTF-8", "Spaces: 4", "One Dark Pro", "3. 数据生成器 (Generator.cpp)"])
      await expect(page.getByText(text, { exact: true })).toBeAttached();
  });

  test("title bar, activity bar and status bar show their texts and titles", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await expect(page.getByText("Veltrin IDE", { exact: true })).toBeVisible();
    for (const title of ["最小化", "最大化", "关闭"]) await expect(page.getByTitle(title, { exact: true })).toBeVisible();
    for (const title of [
      "代码编辑器 (Ctrl+E)",
      "对拍器 (Stress Tester)",
      "最近做题 (Ctrl+K)",
      "AI 竞赛教练",
      "切换主题配色",
      "偏好设置",
    ])
      await expect(page.getByTitle(title, { exact: true })).toBeVisible();

    const status = page.locator("footer");
    for (const text of ["MinGW 13.1.0 (x64)", "C++17", "UTF-8", "Spaces: 4", "One Dark Pro", "就绪 (Ctrl+R 运行评测)"])
      await expect(status.getByText(text, { exact: true })).toBeVisible();
    await expect(status.getByTitle("当前 C++ 编译器：g++，参数：-O2 -std=c++17 -Wall -Wextra")).toBeVisible();
    await expect(status.getByTitle("当前主题：One Dark Pro (深色)，点击切换")).toBeVisible();
    await expect(status).toHaveCSS("background-color", "rgb(24, 24, 24)");

    // The first page is the editor; the pill marks its button.
    await expect(page.locator('[data-page="editor"]')).toBeVisible();
    await expect(page.getByTitle("代码编辑器 (Ctrl+E)")).toHaveAttribute("aria-pressed", "true");
    await page.getByTitle("对拍器 (Stress Tester)").click();
    await expect(page.locator('[data-page="stress"]')).toBeAttached();
    await expect(page.getByTitle("对拍器 (Stress Tester)")).toHaveAttribute("aria-pressed", "true");
  });
});

test.describe("themes", () => {
  test("the activity bar's switch recolours the page and stores the theme", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    const root = page.locator("html");
    await expect(root).toHaveAttribute("data-theme", "OneDarkPro");
    await expect(page.locator("body")).toHaveCSS("background-color", darkBackground);
    await expect(page.locator(".monaco-editor").first()).toBeVisible({ timeout: 45_000 });
    await page.screenshot({ path: test.info().outputPath("one-dark-pro.png") });

    await page.getByTitle("切换主题配色").click();
    await expect(root).toHaveAttribute("data-theme", "GitHubLight");
    await expect(page.locator("body")).toHaveCSS("background-color", lightBackground);
    await expect.poll(() => frontend.readSettings().theme).toBe("GitHubLight");
    await expect(page.locator("footer")).toHaveCSS("background-color", "rgb(246, 248, 250)");
    await expect(page.locator("footer").getByText("GitHub Light", { exact: true })).toBeVisible();
    await page.waitForTimeout(300); // let the 0.15 s colour fade finish before the picture
    await page.screenshot({ path: test.info().outputPath("github-light.png") });

    // The status bar's button switches back; every other setting is sent unchanged.
    const before = frontend.readSettings();
    await page.getByTitle("当前主题：GitHub Light (浅色)，点击切换").click();
    await expect(root).toHaveAttribute("data-theme", "OneDarkPro");
    await expect.poll(() => frontend.readSettings().theme).toBe("OneDarkPro");
    expect({ ...frontend.readSettings(), theme: "GitHubLight" }).toStrictEqual(before);
  });

  test("the saved theme is painted before any module script runs", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await page.getByTitle("切换主题配色").click();
    await expect.poll(() => frontend.readSettings().theme).toBe("GitHubLight");

    // Hold the bundle back: what shows now comes from the start page's own script.
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    const reload = page.reload();
    await expect(page.locator("html")).toHaveAttribute("data-theme", "GitHubLight");
    await expect(page.locator("body")).toHaveCSS("background-color", lightBackground);
    expect(await page.locator("#root").innerHTML()).toBe("");
    release();
    await reload;
    await expect(page.getByTitle("切换主题配色")).toBeVisible();
    await expect(page.locator("html")).toHaveAttribute("data-theme", "GitHubLight");
  });

  test("an unknown stored theme paints dark and is replaced by the stored settings", async ({ page, frontend }) => {
    await page.addInitScript(() => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("veltrin-saved-theme", "Solarized");
        sessionStorage.setItem("seeded", "1");
      }
    });
    await page.route(/\/assets\/index-[^/]+\.js$/, (route) => route.abort());
    await page.goto(frontend.url);
    await expect(page.locator("html")).toHaveAttribute("data-theme", "Solarized");
    await expect(page.locator("body")).toHaveCSS("background-color", darkBackground);
    await page.unroute(/\/assets\/index-[^/]+\.js$/);
    await openPage(page, frontend.url);
    await expect(page.locator("html")).toHaveAttribute("data-theme", "OneDarkPro");
  });
});

test.describe("code editor files", () => {
  test("the code editor loads from the program's own origin only", async ({ page, frontend }) => {
    const elsewhere: string[] = [];
    page.on("request", (request) => {
      const url = request.url();
      if (!url.startsWith(frontend.url) && !url.startsWith("blob:") && !url.startsWith("data:")) elsewhere.push(url);
    });
    await openPage(page, frontend.url);
    await expect(page.locator(".monaco-editor").first()).toBeVisible({ timeout: 45_000 });
    expect(elsewhere).toStrictEqual([]);
  });
});

test.describe("shortcuts and events", () => {
  test("Ctrl+K twice goes to the problem bank and back", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await page.keyboard.press("Control+k");
    await expect(page.locator('[data-page="problems"]')).toBeAttached();
    await expect(page.getByTitle("最近做题 (Ctrl+K)")).toHaveAttribute("aria-pressed", "true");
    await page.keyboard.press("Control+K");
    await expect(page.locator('[data-page="editor"]')).toBeAttached();
    await expect(page.locator('[data-page="problems"]')).toHaveCount(0);
  });

  test("Ctrl+K typed in the code editor still switches to the problem bank", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await expect(page.locator(".monaco-editor").first()).toBeVisible({ timeout: 45_000 });
    await page.locator(".monaco-editor .view-lines").first().click();
    await page.keyboard.type("int x;");
    await page.keyboard.press("Control+k");
    await expect(page.locator('[data-page="problems"]')).toBeAttached();
    await expect(page.getByTitle("最近做题 (Ctrl+K)")).toHaveAttribute("aria-pressed", "true");
  });

  test("Ctrl+N opens a new tab and shows the editor", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await page.getByTitle("对拍器 (Stress Tester)").click();
    await expect(page.locator('[data-page="stress"]')).toBeAttached();
    await page.keyboard.press("Control+n");
    await expect(page.locator('[data-page="editor"]')).toBeAttached();
    const tabs = page.getByTestId("editor-tab");
    await expect(tabs).toHaveCount(2);
    await expect(tabs.nth(1)).toContainText("solution_2.cpp");
    await expect(tabs.nth(1)).toHaveAttribute("data-active", "true");
    await expect(tabs.nth(1)).toHaveAttribute(
      "data-tab-id",
      /^tab-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
  });

  test("the web view's context menu is suppressed everywhere", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await page.evaluate(() => {
      (window as unknown as { menuBlocked: boolean[] }).menuBlocked = [];
      // In the capture phase, after the page's own listener: the code editor,
      // once loaded, keeps its right clicks from bubbling to the window.
      window.addEventListener(
        "contextmenu",
        (e) => (window as unknown as { menuBlocked: boolean[] }).menuBlocked.push(e.defaultPrevented),
        true,
      );
    });
    // The title bar's name block, the status bar and the middle of the editor page.
    for (const [x, y] of [
      [60, 16],
      [500, 756],
      [600, 300],
    ])
      await page.mouse.click(x, y, { button: "right" });
    expect(await page.evaluate(() => (window as unknown as { menuBlocked: boolean[] }).menuBlocked)).toStrictEqual([
      true,
      true,
      true,
    ]);
  });
});

test.describe("file drop", () => {
  test("a drop of two files hands only the first to the viewer and shows the editor", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await page.getByTitle("对拍器 (Stress Tester)").click();
    await expect(page.locator('[data-page="stress"]')).toBeAttached();
    const made = await page.evaluate(async () => {
      const texts: string[] = [];
      const make = URL.createObjectURL.bind(URL);
      URL.createObjectURL = (blob: Blob) => {
        void blob.text().then((t) => texts.push(t));
        return make(blob);
      };
      const files = new DataTransfer();
      files.items.add(new File(["first file"], "a.pdf", { type: "application/pdf" }));
      files.items.add(new File(["second file"], "b.txt", { type: "text/plain" }));
      const over = new DragEvent("dragover", { dataTransfer: files, bubbles: true, cancelable: true });
      document.body.dispatchEvent(over);
      const drop = new DragEvent("drop", { dataTransfer: files, bubbles: true, cancelable: true });
      document.body.dispatchEvent(drop);
      const text = new DataTransfer();
      text.setData("text/plain", "just text");
      const textDrop = new DragEvent("drop", { dataTransfer: text, bubbles: true, cancelable: true });
      document.body.dispatchEvent(textDrop);
      // A file's text is read asynchronously, which takes a while on a busy machine.
      for (let waited = 0; texts.length === 0 && waited < 5000; waited += 50) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 200));
      return { texts, overCancelled: over.defaultPrevented, dropCancelled: drop.defaultPrevented, textCancelled: textDrop.defaultPrevented };
    });
    expect(made).toStrictEqual({ texts: ["first file"], overCancelled: true, dropCancelled: true, textCancelled: true });
    await expect(page.locator('[data-page="editor"]')).toBeAttached();
  });
});

test.describe("with an empty problem bank", () => {
  test.use({ frontendOptions: { dataFiles: { ...pastFirstRun, "problems.json": "[]" } } });

  test("the first tab is solution.cpp and the status bar shows free practice", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    const tabs = page.getByTestId("editor-tab");
    await expect(tabs).toHaveCount(1);
    await expect(tabs.first()).toContainText("solution.cpp");
    await expect(page.locator("footer").getByText("自由练习模式 (Free Code)", { exact: true })).toBeVisible();
  });
});

test.describe("with a stored problem", () => {
  test.use({
    frontendOptions: {
      dataFiles: {
        ...pastFirstRun,
        "problems.json": JSON.stringify([
          problemJson({ id: "P1234", title: "A long title for the status bar to cut short", timeLimitMs: 2000, memoryLimitKb: 131072 }),
          problemJson({ id: "P2", title: "Second", timeLimitMs: 1000, memoryLimitKb: 128000 }),
        ]),
      },
    },
  });

  test("the status bar shows the active problem with its limits in MB", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    const group = page.locator('[data-part="active-problem"]');
    await expect(group.getByText("P1234", { exact: true })).toBeVisible();
    await expect(group.getByText("2000ms / 128MB", { exact: true })).toBeVisible();
    const title = group.getByText("A long title for the status bar to cut short");
    expect((await title.boundingBox())!.width).toBeLessThanOrEqual(140);
    await expect(page.getByTestId("editor-tab")).toHaveCount(1);
    await expect(page.getByTestId("editor-tab").first()).toContainText("P1234.cpp");
  });

  test("the title bar stays above the problem detail dialog", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    await page.getByTitle("最近做题 (Ctrl+K)").click();
    await page.getByTestId("problem-card").first().click();
    await expect(page.getByTestId("problem-detail")).toBeVisible();
    const maximize = page.getByTitle("最大化", { exact: true });
    const box = (await maximize.boundingBox())!;
    const topmost = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("title") ?? null,
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    expect(topmost).toBe("最大化");
    await maximize.click({ timeout: 5_000 });
    await expect(page.getByTitle("向下还原", { exact: true })).toBeVisible();
    await expect(page.getByTestId("problem-detail")).toBeVisible();
  });
});

const runState = (page: import("@playwright/test").Page) =>
  page.evaluate(() => {
    const s = window.__veltrinStoreProbe!.state();
    return { isRunning: s.isRunning, runResult: s.tabs.find((t) => t.id === s.activeTabId)?.runResult ?? null };
  });

test.describe("behind the first-run wizard", () => {
  test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile({ isFirstRun: true }) } } });

  test("Ctrl+R neither runs the tab nor reloads the page, and runs it once the wizard is done", async ({ page, frontend }) => {
    const runs: string[] = [];
    page.on("request", (r) => void ((r.postData() ?? "").includes('"run_code"') && runs.push(r.url())));
    await openPage(page, frontend.url);
    const wizard = page.getByTestId("setup-wizard");
    await expect(wizard).toBeVisible();
    await page.evaluate(() => ((window as unknown as { sameDocument: boolean }).sameDocument = true));
    await page.keyboard.press("Control+r");
    expect(await runState(page)).toStrictEqual({ isRunning: false, runResult: null });
    await page.waitForTimeout(300);
    expect(runs).toStrictEqual([]);
    expect(await page.evaluate(() => (window as unknown as { sameDocument?: boolean }).sameDocument)).toBe(true);
    await expect(page.locator('[data-testid="verdict-badge"], [data-testid="result-summary"]')).toHaveCount(0);

    for (let step = 0; step < 6; step++) {
      await expect(page.getByTestId("wizard-step")).toHaveAttribute("data-step", String(step));
      await page.getByTestId("wizard-next").click();
    }
    await expect(wizard).toHaveCount(0);
    await page.keyboard.press("Control+r");
    await expect.poll(() => runs.length).toBe(1);
  });
});

test.describe("behind the problem detail dialog", () => {
  test.use({
    frontendOptions: {
      dataFiles: { ...pastFirstRun, "problems.json": JSON.stringify([problemJson({ id: "P7", title: "Seven", timeLimitMs: 1000, memoryLimitKb: 131072 })]) },
    },
  });

  test("Ctrl+W, Ctrl+K, Ctrl+E, Ctrl+N and Ctrl+R do nothing, and act again once it is closed", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    const tabCount = () => page.evaluate(() => window.__veltrinStoreProbe!.state().tabs.length);
    expect(await tabCount()).toBe(1);
    await page.keyboard.press("Control+k");
    await page.getByTestId("problem-card").first().click();
    const dialog = page.getByTestId("problem-detail");
    await expect(dialog).toBeVisible();
    for (const key of ["Control+w", "Control+k", "Control+e", "Control+n", "Control+r"]) await page.keyboard.press(key);
    // A run would have begun with the key press.
    expect(await runState(page)).toStrictEqual({ isRunning: false, runResult: null });
    await page.waitForTimeout(300);
    await expect(page.locator('[data-page="problems"]')).toBeAttached();
    await expect(page.locator('[data-page="editor"]')).toHaveCount(0);
    await expect(dialog).toBeVisible();
    expect(await tabCount()).toBe(1);

    await page.getByTestId("detail-close").click();
    await expect(dialog).toHaveCount(0);
    await page.keyboard.press("Control+k");
    await expect(page.locator('[data-page="editor"]')).toBeAttached();
    await page.keyboard.press("Control+w");
    await expect.poll(tabCount).toBe(0);
  });
});

test.describe("with a back end that refuses every call", () => {
  test("the page still works on its built-in values", async ({ page, frontend }) => {
    await page.route("**/__veltrin/invoke", (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, error: "refused" }) }),
    );
    await page.route("**/ipc/**", (route) => route.fulfill({ status: 400, body: JSON.stringify("refused") }));
    await openPage(page, frontend.url);
    await expect(page.getByTestId("editor-tab").first()).toContainText("P1001.cpp");
    await expect(page.locator("footer").getByText("自由练习模式 (Free Code)", { exact: true })).toBeVisible();
    // The store keeps its initial settings, so the theme attribute stays as the start page left it.
    expect(await page.locator("html").getAttribute("data-theme")).toBeNull();
    await expect(page.locator("body")).toHaveCSS("background-color", darkBackground);
    // The built-in settings say first run: the wizard stands over the page, and Ctrl+K waits for it.
    const wizard = page.getByTestId("setup-wizard");
    await expect(wizard).toBeVisible();
    await page.keyboard.press("Control+k");
    await expect(page.locator('[data-page="editor"]')).toBeAttached();
    // Its last step closes it although the back end refuses to save.
    for (let step = 0; step < 6; step++) {
      await expect(page.getByTestId("wizard-step")).toHaveAttribute("data-step", String(step));
      await page.getByTestId("wizard-next").click();
    }
    await expect(wizard).toHaveCount(0);
    await page.keyboard.press("Control+k");
    await expect(page.locator('[data-page="problems"]')).toBeAttached();
  });
});

test.describe("a part of the page whose chunk fails to load", () => {
  test("a view keeps the shell and its title bar, shows the failure in its place, and is fetched anew", async ({ page, frontend }) => {
    let blocked = true;
    const asked: string[] = [];
    await page.route(/\/assets\/CoachView-[^/]+\.js$/, (route) => {
      asked.push(route.request().url());
      return blocked ? route.abort() : route.continue();
    });
    await openPage(page, frontend.url);
    await page.getByTitle("AI 竞赛教练", { exact: true }).click();
    const failure = page.locator('[data-page="ai"] [data-testid="load-failure"]');
    await expect(failure).toContainText("加载失败");
    await expect(page.getByTitle("关闭", { exact: true })).toBeVisible();
    await expect(page.locator("footer")).toBeVisible();
    expect(asked).toHaveLength(1);

    // The next visit asks for the chunk again rather than keeping the failure.
    await page.getByTitle("代码编辑器 (Ctrl+E)", { exact: true }).click();
    await expect(page.locator('[data-page="editor"]')).toBeAttached();
    await page.getByTitle("AI 竞赛教练", { exact: true }).click();
    await expect(failure).toBeVisible();
    expect(asked).toHaveLength(2);

    blocked = false;
    await failure.getByRole("button", { name: "重试" }).click();
    await expect(page.getByTestId("coach-view")).toBeVisible();
    expect(asked).toHaveLength(3);
  });

  test("the code editor shows the failure with a retry, not a wait that never ends", async ({ page, frontend }) => {
    let blocked = true;
    await page.route(/\/assets\/monacoLocal-[^/]+\.js$/, (route) => (blocked ? route.abort() : route.continue()));
    await openPage(page, frontend.url);
    const failure = page.locator('[data-testid="load-failure"]');
    await expect(failure).toContainText("加载失败");
    await expect(page.getByTestId("editor-tab")).toHaveCount(1);
    await expect(page.getByText("Loading...", { exact: true })).toHaveCount(0);

    blocked = false;
    await failure.getByRole("button", { name: "重试" }).click();
    await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toBeVisible();
    await expect(failure).toHaveCount(0);
  });
});

test.describe("marks that move without end", () => {
  // A compiler that takes four seconds holds a run in progress that long.
  const slowCompiler = settingsFile({ compilerPath: "/bin/sh", compilerFlags: ["-c", "sleep 4", "sh"] });
  test.use({ frontendOptions: { dataFiles: { "settings.json": slowCompiler } } });

  test("step from a timer, with no endless animation of the style sheet drawing every frame", async ({ page, frontend }) => {
    await openPage(page, frontend.url);
    const endless = () =>
      page.evaluate(
        () => document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length,
      );
    // The values a mark's own style takes over a second and a half.
    const stepsOf = async (locator: import("@playwright/test").Locator, property: "opacity" | "rotate") => {
      const seen = new Set<string>();
      for (let i = 0; i < 15; i++) {
        seen.add(await locator.evaluate((el, p) => (el as HTMLElement).style[p], property));
        await page.waitForTimeout(100);
      }
      return seen.size;
    };

    await page.evaluate(() => window.__veltrinStoreProbe!.state().updateActiveCode("int main() {}"));
    await page.getByTitle("新建代码文件 (Ctrl+N)").click();
    const dot = page.getByTestId("tab-modified");
    await expect(dot).toBeVisible();
    expect(await stepsOf(dot, "opacity")).toBeGreaterThan(1);
    expect(await endless()).toBe(0);

    await page.getByTestId("run-button").first().click();
    const running = page.getByText("正在编译与多样例评测...");
    await expect(running).toBeVisible();
    expect(await stepsOf(running.locator(".."), "opacity")).toBeGreaterThan(1);
    expect(await stepsOf(page.getByTestId("run-button").first().locator("svg"), "rotate")).toBeGreaterThan(1);
    expect(await endless()).toBe(0);
    await expect(running).toHaveCount(0, { timeout: 60_000 });

    await page.getByTitle("偏好设置", { exact: true }).click();
    await page.getByRole("button", { name: "1.5 小时 (普及组模拟)" }).click();
    await expect(page.getByTestId("contest-banner")).toBeVisible();
    expect(await stepsOf(page.getByText("实时自动同步").locator("span"), "opacity")).toBeGreaterThan(1);
    expect(await stepsOf(page.getByTestId("contest-card").locator("span.rounded-full").first(), "opacity")).toBeGreaterThan(1);
    expect(await endless()).toBe(0);
  });
});
