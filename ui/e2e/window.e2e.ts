// The real window under Xvfb with openbox, driven by WebKitWebDriver: the title
// bar's buttons act on the window and a real drag of a file reaches the page.
import { test, expect } from "@playwright/test";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver, type Driver } from "./webdriver";
import { settingsFile } from "./fixtures/pages";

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

let home = "";
let driver: Driver;
let session: Session;
let windowId = "";

test.beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "veltrin-window-"));
  // Past the first start, so the first-run wizard does not cover the title bar.
  mkdirSync(join(home, ".vizidiz"));
  writeFileSync(join(home, ".vizidiz", "settings.json"), settingsFile());
  driver = await startDriver({ ...process.env, HOME: home, XDG_DATA_HOME: join(home, ".local/share") });
  session = await Session.open(driver, windowBinary!);
  await session.waitFor('[data-hydrated="true"]', 60_000);
  // Another test's window may share the display: take the one of this session's program.
  const program = x("pgrep", "-P", String(driver.process.pid)).split("\n")[0];
  windowId = x("xdotool", "search", "--sync", "--onlyvisible", "--all", "--pid", program, "--name", "^Veltrin IDE$").split("\n")[0];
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
  await session?.close();
  driver?.process.kill();
  if (home) rmSync(home, { recursive: true, force: true });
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
    const sourceId = x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^veltrin drag source$").split("\n")[0];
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
