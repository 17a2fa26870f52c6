import type { Page } from "@playwright/test";
import { test, expect } from "./frontend";
import { goTo, openApp, settingsFile } from "./fixtures/pages";

test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });
test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile() } } });
// The page loads its whole bundle from the test front end, several at once on a shared machine.
test.describe.configure({ timeout: 180_000 });

const banner = (page: Page) => page.getByTestId("contest-banner");
const digits = (page: Page) => page.getByTestId("contest-remaining");
const orange = "rgb(255, 159, 10)";
const red = "rgb(255, 69, 58)";
const colourOf = (page: Page, testId: string, property: "backgroundColor" | "color") =>
  page.getByTestId(testId).first().evaluate((el, p) => getComputedStyle(el)[p], property);

// Jumps the page's clock so that `left` milliseconds of the contest remain.
async function leaveRemaining(page: Page, left: number) {
  const [now, end] = await page.evaluate(() => [Date.now(), window.__veltrinStoreProbe!.state().contestEndTime!]);
  await page.clock.fastForward(end - now - left);
}

const pageNow = (page: Page) => page.evaluate(() => Date.now());

// The page's time then moves only when the test moves it. A pause at a time
// read from the page beforehand lies behind the page's time once the page ran
// past it (a busy machine), and a jump ahead far enough to be safe leaves the
// animation library's own timeline behind. So the page's date is first held
// where it was read, while its timers run on; the pause then lands exactly
// there, and the date is let go again, paused.
async function holdTime(page: Page) {
  const now = await pageNow(page);
  await page.clock.setFixedTime(now);
  await page.clock.pauseAt(now);
  await page.clock.setSystemTime(now);
}

test("a contest counts down, turns red in its last fifteen minutes and ends itself at zero", async ({ page, frontend }) => {
  await page.clock.install({ time: new Date("2026-05-01T09:00:00") });
  await openApp(page, frontend.url);
  await goTo(page, "偏好设置");
  await expect(page.getByTestId("contest-status")).toHaveText("未开启");
  await holdTime(page);
  await page.getByRole("button", { name: "1.5 小时 (普及组模拟)" }).click();
  // The strip slides in over a fraction of a second.
  await page.clock.runFor(500);

  await expect(banner(page)).toBeVisible();
  await expect(digits(page)).toHaveText("01:30:00");
  await page.clock.runFor(500);
  await expect(digits(page)).toHaveText("01:29:59");
  await expect(page.getByTestId("contest-status")).toContainText("进行中 · 结束时间: ");
  expect(await colourOf(page, "contest-pill", "backgroundColor")).toBe(orange);
  expect(await colourOf(page, "contest-clock", "color")).toBe(orange);
  await expect(page.getByTitle("比赛期间已禁用 AI 教练")).toBeVisible();
  await expect(page.locator('[data-nav="ai"]')).toHaveCount(0);

  // The coach's own entry is inert, so the page is reached through the store.
  await page.clock.resume();
  await page.evaluate(() => window.__veltrinStoreProbe!.state().setActiveNav("ai"));
  await expect(page.getByText("比赛模式进行中 · AI 教练已锁定")).toBeVisible();

  await holdTime(page);
  await leaveRemaining(page, 900_500);
  await expect(digits(page)).toHaveText("00:15:00");
  await expect(banner(page)).toHaveAttribute("data-urgent", "false");
  await page.clock.fastForward(1000);
  await expect(digits(page)).toHaveText("00:14:59");
  await expect(banner(page)).toHaveAttribute("data-urgent", "true");
  expect(await colourOf(page, "contest-pill", "backgroundColor")).toBe(red);
  expect(await colourOf(page, "contest-clock", "color")).toBe(red);
  expect(await colourOf(page, "contest-digits", "color")).toBe(red);
  expect(await banner(page).evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgba(255, 69, 58, 0.12)");

  await leaveRemaining(page, 0);
  await expect(banner(page)).toHaveCount(0);
  await expect(page.getByText("比赛模式进行中 · AI 教练已锁定")).toHaveCount(0);
  await expect(page.locator('[data-nav="ai"]')).toBeVisible();
  expect(await page.evaluate(() => window.__veltrinStoreProbe!.state().contestEndTime)).toBeNull();
});

test("a contest ended early from the strip's dialog or from the card", async ({ page, frontend }, info) => {
  await openApp(page, frontend.url);
  await goTo(page, "偏好设置");
  await page.getByRole("button", { name: "4.0 小时 (NOIP 模拟)" }).click();
  await expect(digits(page)).toHaveText(/^0[34]:[0-5]\d:[0-5]\d$/);
  await page.getByRole("button", { name: "1.5 小时 (普及组模拟)" }).click();
  await expect(digits(page)).toHaveText(/^01:(30:00|29:5\d)$/);

  await page.getByTestId("contest-quit").click();
  const dialog = page.getByTestId("contest-end-dialog");
  await expect(dialog).toContainText("确认结束比赛？");
  await expect(dialog).toContainText("提前结束将恢复所有 AI 助手功能。");
  await expect(page.getByTestId("contest-dialog-tabs")).toHaveText("1 个");
  await expect(page.getByTestId("contest-dialog-remaining")).toHaveText(/^01:(30:00|29:5\d)$/);
  await page.waitForTimeout(300);
  await page.screenshot({ path: info.outputPath("contest-end-dialog.png") });
  await dialog.getByRole("button", { name: "继续比赛" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(banner(page)).toBeVisible();

  await page.getByTestId("contest-quit").click();
  await dialog.getByRole("button", { name: "确认交卷退出" }).click();
  await expect(banner(page)).toHaveCount(0);
  await expect(page.getByTestId("contest-status")).toHaveText("未开启");

  await page.getByRole("button", { name: "5.0 小时 (NOI / ICPC 模拟)" }).click();
  await expect(banner(page)).toBeVisible();
  await page.getByRole("button", { name: "提前结束比赛" }).click();
  await expect(banner(page)).toHaveCount(0);
  await expect(page.getByTestId("contest-status")).toHaveText("未开启");

  // Contest mode is never saved: a reload starts without one.
  await page.getByRole("button", { name: "3.5 小时 (CSP-S 提高组模拟)" }).click();
  await expect(banner(page)).toBeVisible();
  await page.reload();
  await openApp(page, frontend.url);
  await expect(banner(page)).toHaveCount(0);

  // Pictures in real time: the faked clock above leaves the animation library's own timeline behind.
  await goTo(page, "偏好设置");
  await page.getByRole("button", { name: "1.5 小时 (普及组模拟)" }).click();
  await page.waitForTimeout(500);
  await page.screenshot({ path: info.outputPath("contest-running.png") });
  await page.evaluate(() => window.__veltrinStoreProbe!.state().setContestEndTime(Date.now() + 600_000));
  await expect(banner(page)).toHaveAttribute("data-urgent", "true");
  await page.waitForTimeout(500);
  await page.screenshot({ path: info.outputPath("contest-urgent.png") });
});
