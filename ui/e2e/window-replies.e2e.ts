// Replies that come long after their messages, in the real window. The engine
// hands each message a script context that it shares between messages and
// lets go of after 10 s unused; a reply must not depend on that context, or it
// is read through the engine's next one and the program may end later in the
// engine's clean-up.
import { test, expect } from "@playwright/test";
import { openProgramWindow, running, type ProgramWindow } from "./fixtures/programWindow";
import { settingsFile } from "./fixtures/pages";

const windowBinary = process.env.VELTRIN_UI_WINDOW;
const rounds = Number(process.env.VELTRIN_REPLY_ROUNDS ?? "1");

test.skip(!windowBinary || !process.env.DISPLAY, "needs the window build and an X display");
test.describe.configure({ mode: "serial", timeout: 600_000 });

let opened: ProgramWindow | undefined;

test.beforeAll(async () => {
  test.setTimeout(180_000);
  opened = await openProgramWindow(windowBinary!, settingsFile({}));
  await opened.session.scriptTimeout(120_000);
});

test.afterAll(async () => {
  await opened?.close();
});


test("replies that come after the engine let their messages' context go reach the page in order, and the program lives", async () => {
  const { session, pid } = opened!;
  for (let round = 0; round < rounds; round++) {
    // Nothing is sent while the two commands run, so their replies find the
    // context let go of; a quick command between the two replies is answered
    // between them, and the quiet at the end lets the engine's next context go.
    const got = await session.execute<string[]>(`return (async () => {
      const invoke = window.__VELTRIN__.invoke;
      const seen = [];
      const late = (s) => invoke("run_terminal_command", { command: "sleep " + s + "; echo '\\u2018late\\u2019 " + s + "'" }).then((r) => seen.push(r.stdout));
      const second = late(13);
      await late(11);
      await invoke("get_settings").then((v) => seen.push("settings " + v.fontSize));
      await second;
      await new Promise((r) => setTimeout(r, 11000));
      return seen;
    })();`);
    expect(got).toEqual(["\u2018late\u2019 11\n", "settings 14", "\u2018late\u2019 13\n"]);
    expect(running(pid)).toBe(true);
  }
});
