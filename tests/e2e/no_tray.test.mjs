// A desktop without a tray host: a hidden window could never come back, so a close request
// minimises the window instead, and a second start restores it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplay, findProgramWindow, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate, makeUserFolders } from "./lib/program.mjs";
import { activeWindow, findTrayIcon, requestWindowClose, windowState } from "./lib/desktop.mjs";

let display;
before(async () => {
  display = await startDisplay({ windowManager: true, tray: false });
});
after(async () => {
  await display?.stop();
});

test("without a tray a close request minimises the window", async () => {
  const folders = makeUserFolders();
  const program = await launchProgram(display, { folders });
  try {
    const client = await program.connect();
    let window;
    await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window");
    assert.equal(await findTrayIcon(display), null, "no tray to put an icon in");
    await evaluate(client, "window.__mark = 'kept'; 1");

    await requestWindowClose(display, window.id);
    await waitFor(async () => (await windowState(display, window.id)) === "iconic", "the window to be minimised");
    assert.equal(program.process.exitCode, null, "the program still runs");

    const second = await launchProgram(display, { folders });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await waitFor(async () => (await windowState(display, window.id)) === "normal", "the window to be restored");
    await waitFor(async () => (await activeWindow(display)) === window.id, "the window to take the focus");
    assert.equal(await evaluate(client, "window.__mark"), "kept");
    await client.close();
  } finally {
    await program.stop();
  }
});
