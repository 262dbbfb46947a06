// The window's life beside the tray: closing hides it, the tray brings it back with its page as
// it was, a second start only shows the running window, and the tray menu ends the program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, findProgramWindow, programWindows, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate, makeUserFolders } from "./lib/program.mjs";
import {
  activeWindow,
  clickMenuItem,
  clickTrayIcon,
  findTrayIcon,
  focusAnotherWindow,
  openTrayMenu,
  programPopups,
  requestWindowClose,
  saveScreenScreenshot,
  windowState,
} from "./lib/desktop.mjs";

const menuItemCount = 2;
const showItem = 0;
const quitItem = 1;

let display;
before(async () => {
  display = await startDisplay({ windowManager: true, tray: true });
});
after(async () => {
  await display?.stop();
});

/** Starts the program and waits for its page, its window and its tray icon. */
async function startProgram(options) {
  const program = await launchProgram(display, options);
  const client = await program.connect();
  let window;
  await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window");
  await waitFor(async () => (await findTrayIcon(display)) !== null, "the tray icon");
  return { program, client, window };
}

async function waitForState(id, state) {
  await waitFor(async () => (await windowState(display, id)) === state, `the window to be ${state}`);
}

async function waitForFocus(id) {
  await waitFor(async () => (await activeWindow(display)) === id, "the window to take the focus");
}

test("a closed window waits in the tray with its page as it was", async () => {
  const { program, client, window } = await startProgram();
  try {
    const mark = `kept-${Date.now()}`;
    await evaluate(client, `window.__mark = ${JSON.stringify(mark)}; 1`);
    const loads = await evaluate(client, "performance.getEntriesByType('navigation').length");

    await requestWindowClose(display, window.id);
    await waitForState(window.id, "withdrawn");
    assert.equal(program.process.exitCode, null, "the program still runs");
    assert.equal(await evaluate(client, "document.visibilityState"), "hidden");
    const other = await focusAnotherWindow(display);

    const menu = await openTrayMenu(display);
    await saveScreenScreenshot(display, "tray-menu");
    await clickMenuItem(display, menu, showItem, menuItemCount);
    await waitForState(window.id, "normal");
    await waitForFocus(window.id);
    await waitFor(async () => (await programPopups(display)).length === 0, "the menu to close");

    // Same window, same page, never reloaded.
    assert.equal((await findProgramWindow(display)).id, window.id);
    assert.equal(await evaluate(client, "window.__mark"), mark);
    assert.equal(await evaluate(client, "performance.getEntriesByType('navigation').length"), loads);

    // The left button opens no menu and shows the window on its release.
    await requestWindowClose(display, window.id);
    await waitForState(window.id, "withdrawn");
    await display.x("xdotool", "windowactivate", "--sync", other.id);
    await clickTrayIcon(display, 1);
    await waitForState(window.id, "normal");
    await waitForFocus(window.id);
    assert.deepEqual(await programPopups(display), [], "no menu on the left button");
    assert.equal(await evaluate(client, "window.__mark"), mark);
    await other.close();
    await client.close();
  } finally {
    await program.stop();
  }
});

/** Runs a second start and watches the screen until it ends; returns what it saw. */
async function secondStart(folders) {
  const before = new Set((await programWindows(display, { visibleOnly: false })).map((w) => w.id));
  const startedAt = Date.now();
  const second = await launchProgram(display, { folders, args: ["--ignored", "vlm://elsewhere"] });
  const newWindows = new Set();
  let result;
  second.exited.then((outcome) => (result = outcome));
  while (result === undefined && Date.now() - startedAt < 10_000) {
    for (const w of await programWindows(display, { visibleOnly: false })) {
      if (!before.has(w.id)) newWindows.add(w.id);
    }
    await sleep(10);
  }
  await second.exited;
  return { ...result, newWindows: [...newWindows] };
}

const secondStartCases = [
  {
    state: "hidden",
    async leave(window) {
      await requestWindowClose(display, window.id);
      await waitForState(window.id, "withdrawn");
    },
  },
  {
    state: "minimised",
    async leave(window) {
      await display.x("xdotool", "windowminimize", "--sync", window.id);
      await waitForState(window.id, "iconic");
    },
  },
  {
    // Mapped all along: only an explicit activation brings it forward.
    state: "behind another window",
    async leave() {},
  },
];

for (const { state, leave } of secondStartCases) {
  test(`a second start while the window is ${state} shows the running window and ends`, async () => {
    const folders = makeUserFolders();
    const { program, client, window } = await startProgram({ folders });
    try {
      await evaluate(client, "window.__mark = 'first'; 1");
      await leave(window);
      const other = await focusAnotherWindow(display);

      const second = await secondStart(folders);
      assert.deepEqual([second.code, second.signal], [0, null]);
      assert.deepEqual(second.newWindows, [], "the second start opens no window");

      await waitForState(window.id, "normal");
      await waitForFocus(window.id);
      assert.equal(await evaluate(client, "window.__mark"), "first");
      assert.equal(await evaluate(client, "location.href"), "vlm://app/index.html");
      assert.equal(program.process.exitCode, null);
      await other.close();
      await client.close();
    } finally {
      await program.stop();
    }
  });
}

test("an instance killed outright does not block the next start", async () => {
  const folders = makeUserFolders();
  const first = await startProgram({ folders });
  await first.client.close();
  first.program.process.kill("SIGKILL");
  await first.program.exited;
  // What the killed instance left behind stays in place for the next start to deal with.
  assert.ok(readdirSync(folders.runtimeDir).length > 0, "the killed instance left its files");
  await waitFor(async () => (await findProgramWindow(display)) === null, "the killed window to go");

  const next = await startProgram({ folders });
  try {
    assert.equal(next.program.process.exitCode, null);
    // And the new instance is the one a third start finds.
    await requestWindowClose(display, next.window.id);
    await waitForState(next.window.id, "withdrawn");
    const third = await secondStart(folders);
    assert.equal(third.code, 0);
    await waitForState(next.window.id, "normal");
    await next.client.close();
  } finally {
    await next.program.stop();
  }
});

test("the tray menu's quit ends the program with exit code 0", async () => {
  const { program, client } = await startProgram();
  await client.close();
  const menu = await openTrayMenu(display);
  await clickMenuItem(display, menu, quitItem, menuItemCount);
  const timer = setTimeout(() => program.process.kill("SIGKILL"), 15_000);
  const outcome = await program.exited;
  clearTimeout(timer);
  assert.deepEqual(outcome, { code: 0, signal: null });
  await waitFor(async () => (await findTrayIcon(display)) === null, "the tray icon to go");
});
