import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test as base, expect, type Frontend, type FrontendOptions } from "./frontend";
import { openApp, settingsFile } from "./fixtures/pages";
import { defaultTemplate } from "../setup/wizardFlow";
import {
  archiveName,
  fakeCompilerVersion,
  makeToolchainArchive,
  mirrorArgs,
  startMirror,
  type Mirror,
  type ToolchainArchive,
} from "./fixtures/mirror";

const wizard = (page: Page) => page.getByTestId("setup-wizard");
const stepTitle = (page: Page) => wizard(page).locator("h2");

async function next(page: Page, title: string) {
  await page.getByTestId("wizard-next").click();
  await expect(stepTitle(page)).toHaveText(title);
}

async function ipc(frontend: Frontend, command: string) {
  const response = await fetch(`${frontend.url}/ipc/${command}`, { method: "POST", body: "{}" });
  return response.json();
}

// A mirror pair on 127.0.0.1: the first mirror never has the archive, the
// second answers as the plan says.
interface MirrorPlan {
  status: [number, number];
  holdAfter?: number;
}

const test = base.extend<{ mirrorPlan: MirrorPlan; mirror: Mirror }, { archive: ToolchainArchive }>({
  archive: [
    async ({}, use) => {
      const dir = mkdtempSync(join(tmpdir(), "veltrin-mirror-"));
      try {
        await use(makeToolchainArchive(dir, 24 * 1024 * 1024));
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
    { scope: "worker" },
  ],
  mirrorPlan: [{ status: [404, 404] }, { option: true }],
  mirror: async ({ mirrorPlan, archive }, use) => {
    const mirror = await startMirror({ archive, ...mirrorPlan });
    try {
      await use(mirror);
    } finally {
      await mirror.close();
    }
  },
});

// The test front end compresses with brotli unless asked for gzip, which is slow for the bundle.
test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });
test.describe.configure({ timeout: 180_000 });

// A home whose search path has no g++, so detection finds nothing.
async function withoutCompiler(options: Omit<FrontendOptions, "env">, use: (options: FrontendOptions) => Promise<void>) {
  const noCompiler = mkdtempSync(join(tmpdir(), "veltrin-nopath-"));
  try {
    await use({ ...options, env: { PATH: noCompiler } });
  } finally {
    rmSync(noCompiler, { recursive: true, force: true });
  }
}

test.describe("the welcome icon", () => {
  test("floats its tile alone, and keeps still when the system asks for reduced motion", async ({ page, frontend }) => {
    await openApp(page, frontend.url);
    const tile = page.getByTestId("welcome-float");
    await expect(tile).toBeVisible();
    const place = () =>
      page.evaluate(() => {
        const style = (css: string) => {
          const s = getComputedStyle(document.querySelector(css)!);
          return `${s.translate} ${s.rotate} ${s.transform}`;
        };
        return { tile: style('[data-testid="welcome-float"]'), icon: style('[data-testid="welcome-icon"]'), glow: style('[data-testid="welcome-icon"] > div:first-child') };
      });
    const first = await place();
    await expect.poll(async () => (await place()).tile).not.toBe(first.tile);
    expect(await place()).toMatchObject({ icon: first.icon, glow: first.glow });

    await page.emulateMedia({ reducedMotion: "reduce" });
    await expect.poll(async () => (await place()).tile).toBe("0px 0deg none");
    await page.waitForTimeout(500);
    expect((await place()).tile).toBe("0px 0deg none");
  });
});

test.describe("a first start with g++ on the search path", () => {
  const systemVersion = execFileSync("g++", ["--version"], { encoding: "utf8" }).split("\n")[0].trim();

  test("shows the wizard, finds the system g++, saves the choices and does not come back", async ({ page, frontend }, info) => {
    await openApp(page, frontend.url);
    await expect(wizard(page)).toBeVisible();
    await expect(stepTitle(page)).toHaveText("欢迎来到 Veltrin IDE");
    await expect(wizard(page)).toContainText("倒计时锁定 AI，沉浸式实战模拟。");
    // Under the wizard, the keys that close a tab or leave the page do nothing.
    for (const key of ["Control+w", "Control+k", "Control+e", "Control+n"]) await page.keyboard.press(key);
    await expect(page.locator('[data-page="editor"]')).toBeAttached();
    expect(await page.evaluate(() => window.__veltrinStoreProbe!.state().tabs.length)).toBe(1);
    await expect(wizard(page)).toBeVisible();
    await page.waitForTimeout(500);
    await page.screenshot({ path: info.outputPath("setup-welcome.png") });

    await next(page, "配置编译环境");
    const ready = page.getByTestId("toolchain-ready");
    await expect(ready).toContainText("编译环境已就绪");
    await expect(ready).toContainText(systemVersion);
    await page.waitForTimeout(400);
    await page.screenshot({ path: info.outputPath("setup-toolchain-found.png") });

    await next(page, "选择主题风格");
    await page.getByTestId("wizard-theme-light").click();
    await expect(page.locator("html")).toHaveAttribute("data-theme", "OneDarkPro");
    await next(page, "配置缺省源");
    await page.getByTestId("wizard-template-toggle").check();
    await expect(page.getByTestId("wizard-template-text")).toHaveValue(defaultTemplate);
    await next(page, "首选运行模式");
    await page.getByTestId("wizard-run-terminal").click();
    await next(page, "配置 AI 竞赛教练");
    await page.getByTestId("wizard-ai-key").fill("sk-e2e-wizard");
    await expect(page.getByTestId("wizard-next")).toHaveText("开启体验");
    await page.waitForTimeout(400);
    await page.screenshot({ path: info.outputPath("setup-ai-key.png") });

    await page.getByTestId("wizard-next").click();
    await expect(wizard(page)).toHaveCount(0);
    await expect(page.locator("html")).toHaveAttribute("data-theme", "GitHubLight");
    await expect.poll(() => frontend.readSettings().isFirstRun).toBe(false);
    expect(frontend.readSettings()).toMatchObject({
      theme: "GitHubLight",
      compilerPath: "g++",
      enableCodeTemplate: true,
      codeTemplate: defaultTemplate,
      preferTerminalRun: true,
    });
    expect((await ipc(frontend, "get_settings")).aiApiKey).toBe("sk-e2e-wizard");

    await page.reload();
    await openApp(page, frontend.url);
    await page.waitForTimeout(500);
    await expect(wizard(page)).toHaveCount(0);
  });
});

type ToolchainProgressEvent = { phase: string; downloaded: number; total: number | null };

// The text the progress line shows once the page has taken this event.
function expectedLine(event: ToolchainProgressEvent): string {
  if (event.phase === "verify") return "校验完整性 (sha256)...";
  if (event.phase === "extract") return "解压工具链...";
  return `下载中 ${Math.min(100, Math.round((event.downloaded * 100) / event.total!))}%`;
}

function isInOrderWithin(texts: string[], all: string[]): boolean {
  let at = 0;
  for (const text of texts) {
    while (at < all.length && all[at] !== text) at++;
    if (at === all.length) return false;
  }
  return true;
}

test.describe("an install from the local mirrors", () => {
  test.use({
    mirrorPlan: { status: [404, 200], holdAfter: 8 * 1024 * 1024 },
    frontendOptions: async ({ mirror, archive }, use) =>
      withoutCompiler(
        {
          dataFiles: { "settings.json": settingsFile({ isFirstRun: true, compilerPath: "my-gcc" }) },
          args: mirrorArgs(mirror, archive.digest),
        },
        use,
      ),
  });

  test("shows the download percentage, then verification and extraction, and saves the compiler path", async ({ page, frontend, mirror }, info) => {
    await openApp(page, frontend.url);
    await next(page, "配置编译环境");
    await expect(page.getByTestId("install-button")).toBeVisible();
    await expect(page.getByTestId("toolchain-missing")).toContainText("未检测到可用的 G++ 工具链。");
    await page.waitForTimeout(400);
    await page.screenshot({ path: info.outputPath("setup-toolchain-missing.png") });

    // Every text the progress line shows, in order, as the page draws it, and every
    // progress event the page is sent. A phase shorter than one render (the digest of
    // a small archive) need not be drawn, so the drawn texts are checked to follow the
    // events, and the events to hold every phase.
    await page.evaluate(async () => {
      const seen: string[] = [];
      const sent: ToolchainProgressEvent[] = [];
      Object.assign(window, { progressTexts: seen, progressEvents: sent });
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="install-progress-line"]')?.textContent;
        if (text && seen.at(-1) !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      const source = new EventSource("/events");
      source.addEventListener("veltrin://toolchain-progress", (e) => sent.push(JSON.parse((e as MessageEvent).data)));
      await new Promise((resolve) => source.addEventListener("open", resolve, { once: true }));
    });
    await page.getByTestId("install-button").click();
    const line = page.getByTestId("install-progress-line");
    await expect(line).toHaveText(/^下载中 (?:[1-9]|[1-9]\d)%$/);
    // The download still moves: the text and the bar are read in one step, from one drawn state.
    const drawn = await page.evaluate(() => ({
      text: document.querySelector('[data-testid="install-progress-line"]')!.textContent ?? "",
      width: document.querySelector<HTMLElement>('[data-testid="install-progress-fill"]')!.style.width,
    }));
    expect(drawn.text).toMatch(/^下载中 (?:[1-9]|[1-9]\d)%$/);
    const shown = Number(/(\d+)%/.exec(drawn.text)![1]);
    expect(drawn.width).toBe(`${Math.max(4, shown)}%`);
    await page.screenshot({ path: info.outputPath("setup-downloading.png") });
    mirror.release();

    const ready = page.getByTestId("toolchain-ready");
    const installed = join(frontend.dataDir, "mingw64", "bin", "g++.exe");
    await expect(ready).toContainText(installed, { timeout: 60_000 });
    await expect(ready).toContainText(fakeCompilerVersion);
    const { texts, events } = await page.evaluate(() => {
      const seen = window as unknown as { progressTexts: string[]; progressEvents: ToolchainProgressEvent[] };
      return { texts: seen.progressTexts, events: seen.progressEvents };
    });
    const phases = events.map((e) => e.phase).filter((phase, i, all) => phase !== all[i - 1]);
    expect(phases).toStrictEqual(["download", "verify", "extract"]);
    const textsOfEvents = ["下载中 0%", ...events.map(expectedLine)];
    expect(texts[0]).toBe("下载中 0%");
    expect(isInOrderWithin(texts, textsOfEvents)).toBe(true);
    expect(mirror.requests).toStrictEqual([`/m1/${archiveName}`, `/m2/${archiveName}`]);
    // The installer leaves a path other than "g++" alone; the wizard saves its own.
    await expect.poll(() => frontend.readSettings().compilerPath).toBe(installed);
    await page.waitForTimeout(300);
    await page.screenshot({ path: info.outputPath("setup-installed.png") });
  });
});

test.describe("an install that fails on both mirrors", () => {
  test.use({
    mirrorPlan: { status: [404, 503] },
    frontendOptions: async ({ mirror }, use) =>
      withoutCompiler({ dataFiles: {}, args: mirrorArgs(mirror, "0".repeat(64)) }, use),
  });

  test("shows the error, offers the button again and still lets the wizard finish", async ({ page, frontend, mirror }, info) => {
    await openApp(page, frontend.url);
    await next(page, "配置编译环境");
    await page.getByTestId("install-button").click();
    const error = page.getByTestId("toolchain-error");
    await expect(error).toContainText(`${mirror.bases[1]}${archiveName}: `);
    await expect(page.getByTestId("install-button")).toBeVisible();
    await page.waitForTimeout(300);
    await page.screenshot({ path: info.outputPath("setup-install-failed.png") });

    for (const title of ["选择主题风格", "配置缺省源", "首选运行模式", "配置 AI 竞赛教练"]) await next(page, title);
    await page.getByTestId("wizard-next").click();
    await expect(wizard(page)).toHaveCount(0);
    await expect.poll(() => frontend.readSettings().isFirstRun).toBe(false);
    expect(frontend.readSettings().compilerPath).toBe("g++");
  });
});
