import type { Page } from "@playwright/test";
import { test, expect, problemJson } from "./frontend";
import { goTo, openApp, settingsFile } from "./fixtures/pages";

test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });
test.describe.configure({ timeout: 120_000 });
test.use({
  frontendOptions: {
    dataFiles: {
      "settings.json": settingsFile(),
      "problems.json": JSON.stringify([
        problemJson({ id: "P1001", title: "A+B Problem", timeLimitMs: 1000, memoryLimitKb: 131072 }),
        problemJson({ id: "P1002", title: "Second", timeLimitMs: 1000, memoryLimitKb: 131072 }),
      ]),
    },
  },
});

const namedRoles = new Set(["button", "combobox", "textbox", "spinbutton", "checkbox", "radio", "slider", "tab"]);

// The controls that the browser's own accessibility tree leaves without a name.
async function unnamedControls(page: Page): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
    nodes: { ignored: boolean; role?: { value: string }; name?: { value: string }; backendDOMNodeId?: number }[];
  };
  const unnamed: string[] = [];
  for (const node of nodes) {
    const role = node.role?.value ?? "";
    if (node.ignored || !namedRoles.has(role) || (node.name?.value ?? "").trim() !== "") continue;
    const { node: dom } = (await cdp.send("DOM.describeNode", { backendNodeId: node.backendDOMNodeId! })) as {
      node: { localName: string; attributes?: string[] };
    };
    unnamed.push(`${role} <${dom.localName} ${(dom.attributes ?? []).join(" ")}>`);
  }
  await cdp.detach();
  return unnamed;
}

const rowsOfCases = (page: Page) => page.getByTestId("case-row");

test("every control has an accessible name, and Tab reaches a problem card that Enter opens", async ({ page, frontend }) => {
  await openApp(page, frontend.url);
  await expect(page.locator('[data-testid="code-editor"] .monaco-editor')).toBeVisible({ timeout: 45_000 });
  // Two cases, so the rows carry their trash buttons.
  await page.getByTitle("添加测试例", { exact: true }).click();
  await expect(rowsOfCases(page)).toHaveCount(2);
  const found: Record<string, string[]> = { editor: await unnamedControls(page) };
  for (const [label, name] of [
    ["对拍器 (Stress Tester)", "stress"],
    ["AI 竞赛教练", "ai"],
    ["偏好设置", "settings"],
    ["最近做题 (Ctrl+K)", "problems"],
  ]) {
    await goTo(page, label);
    await expect(page.locator(`[data-page="${name}"]`)).toBeAttached();
    await page.waitForTimeout(300);
    found[name] = await unnamedControls(page);
  }
  await page.getByTestId("problem-card").first().click();
  await expect(page.getByTestId("problem-detail")).toBeVisible();
  found.detail = await unnamedControls(page);
  expect(found).toStrictEqual({ editor: [], stress: [], ai: [], settings: [], problems: [], detail: [] });
  await page.getByTestId("detail-close").click();
  await expect(page.getByTestId("problem-detail")).toHaveCount(0);

  // From the top of the page, Tab alone walks to the first card.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  const card = page.getByTestId("problem-card").first();
  let presses = 0;
  while (!(await card.evaluate((c) => c === document.activeElement)) && presses < 40) {
    await page.keyboard.press("Tab");
    presses++;
  }
  await expect(card).toBeFocused();
  await page.keyboard.press("Enter");
  const dialog = page.getByTestId("problem-detail");
  await expect(dialog).toBeVisible();
  await expect(page.getByTestId("detail-title")).toHaveText("A+B Problem");

  // The dialog holds the focus: Tab keeps cycling through its own controls.
  await expect(dialog).toBeFocused();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
  }
  await page.keyboard.press("Shift+Tab");
  expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
  // Escape is no key of this dialog; its close button gives the focus back to the card.
  await page.keyboard.press("Escape");
  await expect(dialog).toBeVisible();
  await page.getByTestId("detail-close").focus();
  await page.keyboard.press("Enter");
  await expect(dialog).toHaveCount(0);
  await expect(card).toBeFocused();
});

test.describe("the first-run wizard", () => {
  test.use({ frontendOptions: { dataFiles: { "settings.json": settingsFile({ isFirstRun: true }) } } });

  test("names every control of each step, the template's text area too", async ({ page, frontend }) => {
    await openApp(page, frontend.url);
    const step = page.getByTestId("wizard-step");
    const found: Record<string, string[]> = {};
    for (let at = 0; at < 6; at++) {
      await expect(step).toHaveAttribute("data-step", String(at));
      if (at === 3) {
        await page.getByTestId("wizard-template-toggle").check();
        await expect(page.getByRole("textbox", { name: "代码缺省源" })).toBeVisible();
      }
      await page.waitForTimeout(300);
      found[at] = await unnamedControls(page);
      await page.getByTestId("wizard-next").click();
    }
    expect(found).toStrictEqual({ 0: [], 1: [], 2: [], 3: [], 4: [], 5: [] });
  });
});
