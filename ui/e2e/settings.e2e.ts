import type { Page } from "@playwright/test";
import { test, expect, type Frontend } from "./frontend";
import { goTo, openApp, screenshotBothThemes, settingsFile } from "./fixtures/pages";

test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });
test.describe.configure({ timeout: 180_000 });

async function openSettings(page: Page, frontend: Frontend) {
  await openApp(page, frontend.url);
  await goTo(page, "偏好设置");
  await expect(page.getByTestId("settings-view")).toBeVisible();
}

async function storedSettings(frontend: Frontend) {
  const response = await fetch(`${frontend.url}/ipc/get_settings`, { method: "POST", body: "{}" });
  return (await response.json()) as Record<string, unknown>;
}

const sizeField = (page: Page) => page.getByTestId("font-size");

async function retype(page: Page, keys: string) {
  await sizeField(page).fill("");
  await sizeField(page).pressSequentially(keys);
}

test.describe("with saved settings", () => {
  test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile({ fontSize: 16 }) } } });

  test("each control changes settings.json", async ({ page, frontend }, info) => {
    await openSettings(page, frontend);
    const file = () => frontend.readSettings();

    await page.locator('[data-theme-id="GitHubLight"]').click();
    await expect.poll(() => file().theme).toBe("GitHubLight");
    await expect(page.locator("html")).toHaveAttribute("data-theme", "GitHubLight");
    await page.locator('[data-theme-id="OneDarkPro"]').click();
    await expect.poll(() => file().theme).toBe("OneDarkPro");

    await page.getByTestId("template-toggle").check();
    await expect.poll(() => file().enableCodeTemplate).toBe(true);
    const template = page.locator('[data-testid="template-editor"] .monaco-editor .view-lines');
    await template.click();
    await page.keyboard.type("// mine");
    await expect.poll(() => file().codeTemplate).toBe("// mine");

    await page.getByTestId("compiler-path").fill("/opt/gcc/bin/g++");
    await expect.poll(() => file().compilerPath).toBe("/opt/gcc/bin/g++");
    const flags = page.getByTestId("compiler-flags");
    await flags.fill("-O2  -Wall");
    await expect.poll(() => file().compilerFlags).toStrictEqual(["-O2", "-Wall"]);
    await flags.blur();
    await expect(flags).toHaveValue("-O2 -Wall");
    // Typed key by key, each blank stays until the next flag follows it.
    await flags.fill("");
    await flags.pressSequentially("-O2 -Wall -std=c++20 ");
    await expect(flags).toHaveValue("-O2 -Wall -std=c++20 ");
    await expect.poll(() => file().compilerFlags).toStrictEqual(["-O2", "-Wall", "-std=c++20"]);
    await flags.blur();
    await expect(flags).toHaveValue("-O2 -Wall -std=c++20");

    await page.getByTestId("ai-base-url").fill("http://127.0.0.1:9/v1");
    await expect.poll(() => file().aiBaseUrl).toBe("http://127.0.0.1:9/v1");
    await page.getByTestId("ai-model").fill("deepseek-chat");
    await expect.poll(() => file().aiModel).toBe("deepseek-chat");
    // The key itself is kept in the credential store, not in the file.
    await page.getByTestId("ai-api-key").fill("sk-e2e-settings");
    await expect.poll(async () => (await storedSettings(frontend)).aiApiKey).toBe("sk-e2e-settings");

    await page.locator('[data-font-id="JetBrains Mono"]').click();
    await expect.poll(() => file().fontFamily).toBe("JetBrains Mono");
    await page.getByRole("button", { name: "18px" }).click();
    await expect.poll(() => file().fontSize).toBe(18);
    await page.getByTitle("减小字号").click();
    await expect.poll(() => file().fontSize).toBe(17);
    await page.getByTitle("增大字号").click();
    await page.getByTitle("增大字号").click();
    await expect.poll(() => file().fontSize).toBe(19);
    await expect(page.getByTestId("font-preview-label")).toHaveText("JetBrains Mono · 19px");

    await page.getByTestId("template-toggle").uncheck();
    await expect.poll(() => file().enableCodeTemplate).toBe(false);
    await screenshotBothThemes(page, info, "settings");
  });

  test("the font-size field writes only sizes in 10..36", async ({ page, frontend }) => {
    await openSettings(page, frontend);
    const fileSize = () => frontend.readSettings().fontSize;

    await retype(page, "8");
    await sizeField(page).blur();
    await expect(sizeField(page)).toHaveValue("14");
    await expect(page.getByTestId("font-preview-label")).toHaveText("Cascadia Mono · 14px");
    expect(fileSize()).toBe(16);

    await retype(page, "40");
    await sizeField(page).blur();
    await expect(sizeField(page)).toHaveValue("40");
    expect(fileSize()).toBe(16);

    await retype(page, "1x2");
    await expect(sizeField(page)).toHaveValue("12");
    await expect.poll(fileSize).toBe(12);

    await retype(page, "11");
    await expect.poll(fileSize).toBe(11);
    await page.getByTitle("减小字号").click();
    await page.getByTitle("减小字号").click();
    await expect(sizeField(page)).toHaveValue("10");
    await expect.poll(fileSize).toBe(10);

    await retype(page, "35");
    await page.getByTitle("增大字号").click();
    await page.getByTitle("增大字号").click();
    await expect(sizeField(page)).toHaveValue("36");
    await expect.poll(fileSize).toBe(36);
  });
});

test.describe("with a zero font size saved", () => {
  test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile({ fontSize: 0, fontFamily: "" }) } } });

  test("the field, the preset and the preview show 14", async ({ page, frontend }) => {
    await openSettings(page, frontend);
    await expect(sizeField(page)).toHaveValue("14");
    await expect(page.getByRole("button", { name: "14px" })).toHaveAttribute("aria-pressed", "true");
    await expect(page.getByTestId("font-preview-label")).toHaveText("Cascadia Mono · 14px");
    await expect(page.getByTestId("font-preview")).toHaveCSS("font-size", "14px");
  });
});
