// The real window under Xvfb with openbox, driven by WebKitWebDriver: the title
// bar's buttons act on the window and a real drag of a file reaches the page.
import { test, expect } from "@playwright/test";
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Session } from "./webdriver";
import { settingsFile } from "./fixtures/pages";
import { narrowLayout } from "./fixtures/layout";
import { openProgramWindow, programWindow, type ProgramWindow } from "./fixtures/programWindow";

const windowBinary = process.env.VELTRIN_UI_WINDOW;
const dragSource = process.env.VELTRIN_DRAG_SOURCE;

test.skip(!windowBinary || !dragSource || !process.env.DISPLAY, "needs the window build and an X display");
test.describe.configure({ mode: "serial", timeout: 120_000 });

function x(...args: string[]): string {
  return execFileSync(args[0], args.slice(1), { encoding: "utf8" }).trim();
}

function netState(windowId: string): string {
  return x("xprop", "-id", windowId, "_NET_WM_STATE", "WM_STATE");
}

function geometryOf(windowId: string): { x: number; y: number } {
  const shell = x("xdotool", "getwindowgeometry", "--shell", windowId);
  const field = (name: string) => Number(new RegExp(`^${name}=(-?\\d+)$`, "m").exec(shell)![1]);
  return { x: field("X"), y: field("Y") };
}

let opened: ProgramWindow | undefined;
let home = "";
let session: Session;
let windowId = "";

test.beforeAll(async () => {
  // Past the first start, so the first-run wizard does not cover the title bar.
  opened = await openProgramWindow(windowBinary!, settingsFile());
  ({ session, windowId, home } = opened);
});

// Puts the window clear of the drag source in the top-left corner; the window
// manager may still be settling an earlier state change, so try until it holds.
async function placeWindow() {
  await expect
    .poll(
      () => {
        x("xdotool", "windowmove", "--sync", windowId, "240", "160");
        const { x: wx, y: wy } = geometryOf(windowId);
        return Math.abs(wx - 240) <= 40 && Math.abs(wy - 160) <= 40;
      },
      { timeout: 10_000 },
    )
    .toBe(true);
}

test.afterAll(async () => {
  await opened?.close();
});

test("a file dragged onto the window reaches the page as its object URL", async () => {
  await placeWindow();
  await session.click('button[title="对拍器 (Stress Tester)"]');
  await session.waitFor('[data-page="stress"]');
  await session.execute(`
    window.__madeUrls = [];
    const make = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (blob) => {
      const url = make(blob);
      blob.text().then((text) => window.__madeUrls.push({ url, text }));
      return url;
    };`);

  const file = join(home, "statement.pdf");
  writeFileSync(file, "%PDF-1.4 veltrin drop test\n");
  const source = spawn(dragSource!, [file], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise<void>((resolve, reject) => {
      source.stdout!.on("data", (chunk: Buffer) => chunk.toString().includes("ready") && resolve());
      source.on("exit", (code) => reject(new Error(`drag source ended with ${code}`)));
    });
    const sourceId = await programWindow(String(source.pid), "veltrin drag source");
    const from = geometryOf(sourceId);
    const to = geometryOf(windowId);
    const [sx, sy] = [from.x + 40, from.y + 40];
    const [tx, ty] = [to.x + 600, to.y + 300];

    x("xdotool", "mousemove", "--sync", String(sx), String(sy));
    await new Promise((r) => setTimeout(r, 300));
    x("xdotool", "mousedown", "1");
    await new Promise((r) => setTimeout(r, 100));
    for (let i = 1; i <= 20; i++) {
      const px = Math.round(sx + ((tx - sx) * i) / 20);
      const py = Math.round(sy + ((ty - sy) * i) / 20);
      x("xdotool", "mousemove", String(px), String(py));
      await new Promise((r) => setTimeout(r, 40));
    }
    await new Promise((r) => setTimeout(r, 300));
    x("xdotool", "mouseup", "1");

    await expect
      .poll(() => session.execute<{ url: string; text: string }[]>("return window.__madeUrls;"), { timeout: 20_000 })
      .toEqual([{ url: expect.stringMatching(/^blob:/), text: "%PDF-1.4 veltrin drop test\n" }]);
    await session.waitFor('[data-page="editor"]', 60_000);
  } finally {
    source.kill();
  }
});

test("the maximize button maximizes and restores, its title following the resize event", async () => {
  await session.click('button[title="最大化"]');
  await session.waitFor('button[title="向下还原"]');
  await expect.poll(() => netState(windowId)).toContain("_NET_WM_STATE_MAXIMIZED_VERT");
  expect(await session.find('[data-icon="restore"]')).not.toBeNull();

  await session.click('button[title="向下还原"]');
  await session.waitFor('button[title="最大化"]');
  await expect.poll(() => netState(windowId)).not.toContain("_NET_WM_STATE_MAXIMIZED_VERT");
});

// A tooltip is a small window of the program's own beside its main one; others
// (the drop's drag window) may stay mapped, so only new ones count.
function popups(): string[] {
  const children = x("xwininfo", "-root", "-children");
  return [...children.matchAll(/^\s+(0x[0-9a-f]+) .*"dev\.mird\.ide"/gm)]
    .map(([, id]) => id)
    .filter((id) => isViewable(id));
}

// A popup may be destroyed between the listing and this question: it is then no longer shown.
function isViewable(id: string): boolean {
  try {
    return x("xwininfo", "-id", id).includes("IsViewable");
  } catch (error) {
    if (/No such window|BadWindow|Bad Drawable/.test(String((error as { stderr?: string }).stderr ?? error))) return false;
    throw error;
  }
}

// Puts the real pointer on an element, which WebDriver's own moves do not do.
async function pointAt(css: string) {
  const r = await session.execute<{ x: number; y: number }>(
    `const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
  );
  const at = geometryOf(windowId);
  const [px, py] = [Math.round(at.x + r.x), Math.round(at.y + r.y)];
  x("xdotool", "mousemove", "--sync", String(px), String(py));
  x("xdotool", "mousemove", "--sync", String(px + 1), String(py));
}

test("a tooltip goes when its control is used and changes", async () => {
  await placeWindow();
  for (const [control, after, undo] of [
    ['button[title="最大化"]', 'button[title="向下还原"]', 'button[title="向下还原"]'],
    ['button[title="隐藏侧边栏"]', 'button[title="打开题面阅读器"]', 'button[title="打开题面阅读器"]'],
  ]) {
    x("xdotool", "mousemove", "--sync", "0", "0");
    await new Promise((r) => setTimeout(r, 500));
    const before = new Set(popups());
    const tooltipShown = () => popups().some((id) => !before.has(id));
    await pointAt(control);
    await expect.poll(tooltipShown, { timeout: 10_000 }).toBe(true);
    await session.click(control);
    await session.waitFor(after);
    await expect.poll(tooltipShown, { timeout: 5_000 }).toBe(false);
    x("xdotool", "mousemove", "--sync", "0", "0");
    await session.click(undo);
    await session.waitFor(control);
  }
  await expect.poll(() => netState(windowId)).not.toContain("_NET_WM_STATE_MAXIMIZED_VERT");
});

test("the editor comes back from another page as it was and takes a key", async () => {
  const editor = '[data-page="editor"] [data-testid="code-editor"]';
  await session.waitFor(`${editor} .monaco-editor textarea`, 90_000);
  await session.execute(`
    window.__shownEditor = document.querySelector('${editor} .monaco-editor');
    window.__waited = false;
    const place = window.__shownEditor.closest('[data-testid="code-editor"]').parentElement;
    new MutationObserver(() => { if (place.textContent.includes("Loading...")) window.__waited = true; })
      .observe(place, { subtree: true, childList: true, characterData: true });`);
  await session.click('button[title="对拍器 (Stress Tester)"]');
  await session.waitFor('[data-page="stress"] [data-testid="stress-editor"] .monaco-editor', 60_000);
  await session.click('button[title="代码编辑器 (Ctrl+E)"]');
  await session.type(await session.waitFor(`${editor} .monaco-editor textarea`), "Q");
  await expect
    .poll(() =>
      session.execute(`return {
        same: window.__shownEditor === document.querySelector('${editor} .monaco-editor'),
        waited: window.__waited,
        typed: document.querySelector('${editor} .view-lines').textContent.includes("Q"),
      };`),
    )
    .toEqual({ same: true, waited: false, typed: true });
});

test("at 800 by 600 the status bar is one row of 24 px and no label wraps", async () => {
  x("xdotool", "windowsize", "--sync", windowId, "800", "600");
  try {
    await expect.poll(() => session.execute<number>("return window.innerWidth;")).toBe(800);
    for (const page of ["编辑器", "对拍器 (Stress Tester)"]) {
      if (page !== "编辑器") {
        await session.click(`button[title="${page}"]`);
        await session.waitFor('[data-page="stress"] [data-testid^="stress-subtab-"]');
      }
      await expect.poll(() => session.execute(narrowLayout)).toEqual({ footer: 24, wrapped: [], outside: 0 });
    }
  } finally {
    await session.click('button[title="代码编辑器 (Ctrl+E)"]');
    x("xdotool", "windowsize", "--sync", windowId, "1024", "768");
  }
});

test("a double click on the drag region maximizes through the window's own toggle", async () => {
  await session.doubleClick("[data-veltrin-drag-region]");
  await session.waitFor('button[title="向下还原"]');
  await expect.poll(() => netState(windowId)).toContain("_NET_WM_STATE_MAXIMIZED_VERT");
  await session.click('button[title="向下还原"]');
  await session.waitFor('button[title="最大化"]');
  await expect.poll(() => netState(windowId)).not.toContain("_NET_WM_STATE_MAXIMIZED_VERT");
});

test("the minimize button iconifies the window", async () => {
  await session.click('button[title="最小化"]');
  await expect.poll(() => netState(windowId)).toContain("_NET_WM_STATE_HIDDEN");
  x("xdotool", "windowactivate", "--sync", windowId);
  await expect.poll(() => netState(windowId)).not.toContain("_NET_WM_STATE_HIDDEN");
});

test("the close button closes the window and ends the program", async () => {
  const pid = Number(x("xdotool", "getwindowpid", windowId));
  // The window may be gone before WebDriver can answer the click; the process tells.
  await session.click('button[title="关闭"]').catch(() => undefined);
  await expect
    .poll(() => {
      try {
        process.kill(pid, 0);
        return "running";
      } catch {
        return "ended";
      }
    }, { timeout: 20_000 })
    .toBe("ended");
});
