// A desktop without a tray host, and a tray host that comes and goes while the program runs:
// without a tray nothing could bring a hidden window back, so a close request ends the program
// with exit code 0 through its ordinary end (the page's storage reaches the disk), and the close
// button says so; once a tray host has come, a close hides the window to it again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startDisplay, startTrayHost, findProgramWindow, waitFor, windowGeometry } from "./lib/display.mjs";
import { launchProgram, evaluate, makeUserFolders } from "./lib/program.mjs";
import { activeWindow, findTrayIcon, requestWindowClose, saveScreenScreenshot, windowState } from "./lib/desktop.mjs";
import { pngPixels } from "./lib/pngImage.mjs";
import { CLOSES, CLOSES_TO_TRAY, clickCloseButton, coverPage, isCoveredPage, waitForCloseTitle, waitForExit } from "./lib/closeToTray.mjs";

let display;
before(async () => {
  display = await startDisplay({ windowManager: true, tray: false });
});
after(async () => {
  await display?.stop();
});

async function startProgram(folders) {
  const program = await launchProgram(display, { folders });
  const client = await program.connect();
  let window;
  await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window");
  return { program, client, window };
}

/** The colour at the centre of the window in a picture of the whole screen. */
async function windowCentre(window, picture) {
  const path = await saveScreenScreenshot(display, picture);
  const geometry = await windowGeometry(display, window.id);
  return pngPixels(readFileSync(path)).at(geometry.x + Math.floor(geometry.width / 2), geometry.y + Math.floor(geometry.height / 2));
}

const closeCases = [
  { how: "the window manager's close", close: ({ window }) => requestWindowClose(display, window.id) },
  { how: "the title bar's close button", close: ({ client }) => clickCloseButton(client) },
];

for (const { how, close } of closeCases) {
  test(`without a tray ${how} ends the program with 0, its page's storage kept`, async () => {
    const folders = makeUserFolders();
    const started = await startProgram(folders);
    try {
      assert.equal(await findTrayIcon(display), null, "no tray to put an icon in");
      await waitForCloseTitle(started.client, CLOSES);
      const mark = `kept-${Date.now()}`;
      await evaluate(started.client, `localStorage.setItem("vlm.test-mark", ${JSON.stringify(mark)}), true`);

      await close(started);
      await started.client.close().catch(() => {});
      assert.deepEqual(await waitForExit(started.program), { code: 0, signal: null });

      const again = await startProgram(folders);
      try {
        assert.equal(await evaluate(again.client, `localStorage.getItem("vlm.test-mark")`), mark);
        await again.client.close();
      } finally {
        await again.program.stop();
      }
    } finally {
      await started.program.stop();
    }
  });
}

test("a tray host that comes and goes: the close hides the window while it is there and ends the program after", async () => {
  const folders = makeUserFolders();
  const { program, client, window } = await startProgram(folders);
  let tray;
  try {
    await waitForCloseTitle(client, CLOSES);

    tray = await startTrayHost(display);
    await waitForCloseTitle(client, CLOSES_TO_TRAY);
    await waitFor(async () => (await findTrayIcon(display)) !== null, "the tray icon in the new tray");
    await coverPage(client);
    await requestWindowClose(display, window.id);
    await waitFor(async () => (await windowState(display, window.id)) === "withdrawn", "the window to hide");
    assert.equal(program.process.exitCode, null, "the program still runs");

    // A second start brings the hidden window back with its page drawn.
    const second = await launchProgram(display, { folders });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await waitFor(async () => (await windowState(display, window.id)) === "normal", "the window to come back");
    await waitFor(async () => (await activeWindow(display)) === window.id, "the window to take the focus");
    await waitFor(async () => isCoveredPage(await windowCentre(window, "no-tray-tray-came-window-back")), "the page to be drawn");

    await tray.stop();
    await waitForCloseTitle(client, CLOSES);
    await client.close();
    await requestWindowClose(display, window.id);
    assert.deepEqual(await waitForExit(program), { code: 0, signal: null });
  } finally {
    await tray?.stop();
    await program.stop();
  }
});
