// Figures of the real window (WebKitGTK under Xvfb, drawn on the CPU), printed,
// not asserted: how soon the editor takes a key after a return from another
// page, what the first-run wizard's welcome step costs while it is shown, and
// how the window answers and draws while store changes wait for a lock.
// Run with scripts/run-window-figures.sh.
import { test } from "@playwright/test";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Session } from "../e2e/webdriver";
import { settingsFile } from "../e2e/fixtures/pages";
import { childProcesses } from "../e2e/fixtures/programWindow";
import { loadNow, median, openWindow, sleep, windowBinary } from "./realWindow";

const returns = Number(process.env.VELTRIN_FIGURE_RUNS ?? 5);

test.skip(!windowBinary || !process.env.DISPLAY, "needs the window build and an X display");
test.describe.configure({ mode: "serial", timeout: 300_000 });

// The window's process and the web processes it started.
function windowProcesses(pid: number): number[] {
  return [pid, ...childProcesses(pid).filter((child) => child.name === "WebKitWebProces").map((child) => child.pid)];
}

// The share of one core that the window's processes use over `seconds`, from
// every thread's run time in nanoseconds (/proc/PID/task/TID/schedstat): the
// clock ticks of /proc/PID/stat charge a frame of a few milliseconds to a
// thread only when a tick falls into it, and at rest that leaves a figure of
// 1 % a few ticks wide. The threads are read every 50 ms, so one that ends
// meanwhile (the script engine's helpers do) keeps what it ran until then.
async function cpuShare(pid: number, seconds: number): Promise<number> {
  const processes = windowProcesses(pid);
  const first = new Map<string, number>();
  const last = new Map<string, number>();
  const read = (into: Map<string, number>) => {
    for (const p of processes) {
      let threads: string[] = [];
      try {
        threads = readdirSync(`/proc/${p}/task`);
      } catch {
        continue;
      }
      for (const t of threads) {
        try {
          into.set(`${p}/${t}`, Number(readFileSync(`/proc/${p}/task/${t}/schedstat`, "utf8").split(" ")[0]));
        } catch {
          // The thread ended between the listing and the read.
        }
      }
    }
  };
  read(first);
  const start = Date.now();
  const poll = setInterval(() => read(last), 50);
  await sleep(seconds * 1000);
  clearInterval(poll);
  read(last);
  let ran = 0;
  for (const [thread, ns] of last) ran += ns - (first.get(thread) ?? 0);
  return (100 * ran) / 1e9 / ((Date.now() - start) / 1000);
}

test("the editor takes a key soon after a return from the stress page", async () => {
  const { session, close } = await openWindow(settingsFile());
  try {
    const editor = '[data-page="editor"] [data-testid="code-editor"]';
    await session.waitFor(`${editor} .monaco-editor textarea`, 90_000);
    const typed = async () =>
      session.execute<number>(
        `return (document.querySelector('${editor} .view-lines')?.textContent ?? "").split("Z").length - 1;`,
      );
    // From the click on the editor's button to the typed key shown, through the
    // driver's round trips, which the floor measures alone: the same steps with
    // the editor already shown.
    const clickAndType = async () => {
      const count = await typed();
      const start = Date.now();
      await session.click('button[title="代码编辑器 (Ctrl+E)"]');
      for (;;) {
        const field = await session.find(`${editor} .monaco-editor textarea`);
        if (field && (await session.type(field, "Z").then(() => true, () => false))) break;
        if (Date.now() - start > 30_000) throw new Error("the editor took no key");
      }
      while ((await typed()) === count) {
        if (Date.now() - start > 30_000) throw new Error("the typed key was not shown");
      }
      return Date.now() - start;
    };
    const times: number[] = [];
    const floor: number[] = [];
    for (let i = 0; i < returns; i++) {
      await session.click('button[title="对拍器 (Stress Tester)"]');
      await session.waitFor('[data-page="stress"] [data-testid="stress-editor"] .monaco-editor', 60_000);
      // A quiet machine: the stress page is drawn and idle before the return.
      await sleep(2000);
      times.push(await clickAndType());
      await sleep(2000);
      floor.push(await clickAndType());
    }
    console.log(`editor return, click to typed character (ms): ${times.join(", ")}; median ${median(times)}; ${loadNow()}`);
    console.log(
      `the same steps on the editor page (ms): ${floor.join(", ")}; median ${median(floor)}; return/floor ${(median(times) / median(floor)).toFixed(2)}`,
    );
  } finally {
    await close();
  }
});

test("the wizard's welcome step costs little drawing while it waits", async () => {
  // A first start: no settings file, so the wizard shows its welcome step.
  const { session, pid, close } = await openWindow(null);
  try {
    await session.waitFor('[data-testid="setup-wizard"]', 60_000);
    // The start's own work ends with the code editor loaded under the wizard.
    await session.waitFor('[data-page="editor"] .monaco-editor', 120_000);
    await sleep(5000);
    const shares: number[] = [];
    for (let i = 0; i < 3; i++) shares.push(await cpuShare(pid, 20));
    console.log(
      `wizard open, window and web process over 20 s (% of one core): ${shares.map((s) => s.toFixed(1)).join(", ")}; ${loadNow()}`,
    );
  } finally {
    await close();
  }
});

// Another instance at work: a process that holds every lock of store.lock for
// `seconds`, as a save of another instance would for that long.
async function holdStoreLock(home: string, seconds: number) {
  const script = [
    "import fcntl, sys, time",
    "f = open(sys.argv[1], 'a')",
    "fcntl.lockf(f, fcntl.LOCK_EX)",
    "print('held', flush=True)",
    "time.sleep(float(sys.argv[2]))",
  ].join("\n");
  const holder = spawn("python3", ["-c", script, join(home, ".vizidiz", "store.lock"), String(seconds)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise<void>((resolve, reject) => {
    holder.stdout!.on("data", (chunk: Buffer) => chunk.toString().includes("held") && resolve());
    holder.on("exit", (code) => reject(new Error(`the lock holder ended (${code})`)));
  });
  return holder;
}

type StoreFigure = { getter: number; toggles: number[]; longestGap: number; medianGap: number; frames: number; trips: number[] };

// Three favourite toggles, then a getter, as the page sends them, and 11 s of
// a counter drawn every frame; the driver's round trips go through the
// window's thread as the page's calls do.
async function storeFigure(session: Session): Promise<StoreFigure> {
  const trips: number[] = [];
  const until = Date.now() + 11_500;
  let sent = Date.now();
  await session.execute(`
    const fig = (window.__storeFigure = { frames: [], toggles: [], getter: null });
    const counter = document.body.appendChild(document.createElement("div"));
    counter.style.cssText = "position:fixed;right:4px;bottom:4px;z-index:99999;color:#fff";
    const start = performance.now();
    const tick = (now) => {
      fig.frames.push(now - start);
      counter.textContent = String(fig.frames.length);
      if (now - start < 11000) requestAnimationFrame(tick);
      else counter.remove();
    };
    requestAnimationFrame(tick);
    for (let i = 0; i < 3; i++) {
      const answered = () => fig.toggles.push(performance.now() - start);
      window.__VELTRIN__.invoke("toggle_favorite_problem", { problemId: "P1001" }).then(answered, answered);
    }
    window.__VELTRIN__.invoke("get_settings").then(() => (fig.getter = performance.now() - start));
    return 0;`);
  trips.push(Date.now() - sent);
  while (Date.now() < until) {
    await sleep(50);
    sent = Date.now();
    await session.execute("return 0;");
    trips.push(Date.now() - sent);
  }
  const fig = await session.execute<{ frames: number[]; toggles: number[]; getter: number }>("return window.__storeFigure;");
  const gaps = fig.frames.slice(1).map((t, i) => t - fig.frames[i]);
  return {
    getter: fig.getter,
    toggles: fig.toggles,
    longestGap: Math.max(...gaps),
    medianGap: median(gaps),
    frames: fig.frames.length,
    trips,
  };
}

const describeFigure = (f: StoreFigure) =>
  `getter answered after ${f.getter.toFixed(0)} ms, toggles after ${f.toggles.map((t) => t.toFixed(0)).join(", ")} ms; ` +
  `longest frame gap ${f.longestGap.toFixed(0)} ms (${f.frames} frames, median gap ${f.medianGap.toFixed(0)} ms); ` +
  `longest driver round trip ${Math.max(...f.trips)} ms (median ${median(f.trips)} ms)`;

test("the window answers and draws while store changes wait for a held lock", async () => {
  const { session, home, close } = await openWindow(settingsFile());
  let holder: ReturnType<typeof spawn> | undefined;
  try {
    await session.waitFor('[data-page="editor"] .monaco-editor', 120_000);
    await sleep(3000);
    const free = await storeFigure(session);
    holder = await holdStoreLock(home, 10);
    const ended = new Promise((resolve) => holder!.on("exit", resolve));
    const held = await storeFigure(session);
    await ended;
    console.log(`store lock free: ${describeFigure(free)}`);
    console.log(`store lock held 10 s by another process: ${describeFigure(held)}`);
    console.log(
      `held/free: getter ${(held.getter / free.getter).toFixed(1)}, longest frame gap ${(held.longestGap / free.longestGap).toFixed(2)}; ${loadNow()}`,
    );
  } finally {
    if (holder && holder.exitCode === null) holder.kill();
    await close();
  }
});

// What the window draws while nothing happens but its endless marks: pulsing
// dots, a pulsing status, spinners. Each state is held still and measured over
// thirty seconds, beside the editor page with nothing marked, as the floor. The
// web process has housekeeping of its own every half minute or so (it reads
// its memory map, collects garbage: 100-170 ms at a time), which a shorter
// span would count in one state and not the next; and each state is left
// five seconds to settle, as the work of getting there is not rest. The same
// states in a window whose desktop asks for reduced motion, where the marks
// stand still and only the contest's countdown still ticks, give what the
// marks cost by themselves.
test("the window at rest costs little while its marks pulse", async () => {
  test.setTimeout(900_000);
  const editor = '[data-page="editor"] [data-testid="code-editor"]';
  const shares = new Map<string, { moving?: number; still?: number }>();
  const states = async (reducedMotion: boolean) => {
    const motion = reducedMotion ? "marks still" : "marks moving";
    const rest = async (pid: number, state: string, floor?: number) => {
      await sleep(5000);
      const share = await cpuShare(pid, 30);
      const ratio = floor === undefined ? "" : `; ${(share / Math.max(floor, 0.1)).toFixed(1)}x the floor`;
      console.log(`at rest, ${state}, ${motion}, window and web process over 30 s (% of one core): ${share.toFixed(2)}${ratio}; ${loadNow()}`);
      const entry = shares.get(state) ?? {};
      entry[reducedMotion ? "still" : "moving"] = share;
      shares.set(state, entry);
      return share;
    };
    const first = await openWindow(settingsFile(), {}, { reducedMotion });
    try {
      const { session, pid } = first;
      await session.waitFor(`${editor} .monaco-editor textarea`, 90_000);
      // The editor's caret blinks only while it has the focus; the floor is the page without it.
      await session.execute("document.activeElement?.blur();");
      const floor = await rest(pid, "editor page, no tab modified");

      await session.type(await session.waitFor(`${editor} .monaco-editor textarea`), "x");
      await session.click('button[title="新建代码文件 (Ctrl+N)"]');
      await session.waitFor('[data-testid="tab-modified"]');
      // Whatever took the focus with the new tab gives it up once drawn: no caret blinks in the figure.
      await sleep(1000);
      await session.execute("document.activeElement?.blur();");
      await rest(pid, "editor page, an inactive tab modified", floor);

      await session.click('button[title="偏好设置"]');
      await session.waitFor('[data-testid="settings-view"]');
      await rest(pid, "settings page", floor);

      await session.click('[data-testid="contest-length"]');
      await session.waitFor('[data-testid="contest-banner"]');
      await rest(pid, "settings page, contest running", floor);

      await session.click('button[title="代码编辑器 (Ctrl+E)"]');
      await session.waitFor(`${editor} .monaco-editor`);
      await session.execute("document.activeElement?.blur();");
      await rest(pid, "editor page, contest running (the modified tab's dot too)", floor);

      // The page's clock moved on 80 minutes: the contest's last quarter hour.
      await session.execute("const real = Date.now.bind(Date); Date.now = () => real() + 80 * 60_000;");
      await session.waitFor('[data-testid="contest-banner"][data-urgent="true"]');
      await rest(pid, "editor page, contest in its last 15 minutes", floor);
    } finally {
      await first.close();
    }

    // A compiler that takes half a minute holds the run in progress.
    const second = await openWindow(settingsFile({ compilerPath: "/bin/sh", compilerFlags: ["-c", "sleep 40", "sh"] }), {}, { reducedMotion });
    try {
      const { session, pid } = second;
      await session.waitFor(`${editor} .monaco-editor textarea`, 90_000);
      await session.execute("document.activeElement?.blur();");
      const floor = await rest(pid, "editor page, no run (second window)");
      await session.click('[data-testid="run-button"]');
      await session.waitFor('[data-testid="run-button"][disabled]');
      await rest(pid, "editor page, a run in progress", floor);
    } finally {
      await second.close();
    }
  };
  await states(false);
  await states(true);
  for (const [state, { moving, still }] of shares) {
    console.log(
      `at rest, ${state}: marks moving ${moving!.toFixed(2)}, still ${still!.toFixed(2)}; the marks' own cost ${(moving! - still!).toFixed(2)} % of one core`,
    );
  }
});
