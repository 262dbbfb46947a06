// The frameless window's own borders: dragging an edge or a corner resizes the window through
// the window manager, never below its minimum size, and a double click on the title bar's drag
// region maximises and restores it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, findProgramWindow, windowGeometry, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate } from "./lib/program.mjs";
import { saveScreenScreenshot } from "./lib/desktop.mjs";

const MIN = { width: 940, height: 560 };
const START = { width: 1280, height: 800 };
const SCREEN = { width: 1920, height: 1080 };

let display;
let program;
let client;
let windowId;

before(async () => {
  display = await startDisplay({ windowManager: true });
  program = await launchProgram(display);
  client = await program.connect();
  await waitFor(async () => (windowId = (await findProgramWindow(display))?.id) !== undefined, "the window");
  await waitFor(async () => (await evaluate(client, "document.querySelector('.titlebar') !== null")) === true, "the title bar");
});
after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
});

const geometry = () => windowGeometry(display, windowId);

async function isMaximized() {
  const { stdout } = await display.x("xprop", "-id", windowId, "_NET_WM_STATE");
  return stdout.includes("_NET_WM_STATE_MAXIMIZED_VERT") && stdout.includes("_NET_WM_STATE_MAXIMIZED_HORZ");
}

/** Presses the left button at (x, y), moves by (dx, dy) in steps as a hand would, releases. */
async function drag(x, y, dx, dy) {
  await display.x("xdotool", "mousemove", String(x), String(y));
  await sleep(100);
  await display.x("xdotool", "mousedown", "1");
  // The window manager takes its start from where the pointer is when the program hands it the
  // resize, so the press must have reached the program before the pointer moves on.
  await evaluate(client, "1");
  await sleep(250);
  const steps = 8;
  for (let i = 1; i <= steps; i++) {
    await display.x("xdotool", "mousemove", String(Math.round(x + (dx * i) / steps)), String(Math.round(y + (dy * i) / steps)));
    await sleep(30);
  }
  await sleep(100);
  await display.x("xdotool", "mouseup", "1");
}

/** Puts the window back to its starting size and place, through the window manager. */
async function resetWindow() {
  await display.x("xdotool", "windowsize", "--sync", windowId, String(START.width), String(START.height));
  await display.x("xdotool", "windowmove", "--sync", windowId, "320", "140");
  await waitFor(async () => {
    const g = await geometry();
    return g.width === START.width && g.height === START.height && g.x === 320 && g.y === 140;
  }, "the window at its starting place");
}

// Where each grip is pressed, relative to the window; `expect` maps the window's geometry before
// the drag to the geometry wanted after it.
const drags = [
  {
    name: "the bottom-right corner, inwards",
    at: (g) => [g.x + g.width - 2, g.y + g.height - 2],
    by: [-200, -100],
    expect: (g) => ({ x: g.x, y: g.y, width: g.width - 200, height: g.height - 100 }),
  },
  {
    name: "the bottom-right corner, outwards",
    at: (g) => [g.x + g.width - 2, g.y + g.height - 2],
    by: [150, 90],
    expect: (g) => ({ x: g.x, y: g.y, width: g.width + 150, height: g.height + 90 }),
  },
  {
    name: "the bottom-right corner, far past the minimum size",
    at: (g) => [g.x + g.width - 2, g.y + g.height - 2],
    by: [-900, -700],
    expect: (g) => ({ x: g.x, y: g.y, ...MIN }),
  },
  {
    name: "the left edge",
    at: (g) => [g.x + 1, g.y + Math.floor(g.height / 2)],
    by: [-120, 40],
    expect: (g) => ({ x: g.x - 120, y: g.y, width: g.width + 120, height: g.height }),
  },
  {
    name: "the top edge, away from the title bar's buttons",
    at: (g) => [g.x + Math.floor(g.width / 2), g.y + 1],
    by: [0, -60],
    expect: (g) => ({ x: g.x, y: g.y - 60, width: g.width, height: g.height + 60 }),
  },
];

for (const { name, at, by, expect } of drags) {
  test(`dragging ${name} resizes the window`, async () => {
    await resetWindow();
    const before = await geometry();
    const [x, y] = at(before);
    await drag(x, y, by[0], by[1]);
    const wanted = expect(before);
    let after;
    await waitFor(async () => {
      after = await geometry();
      return Math.abs(after.width - wanted.width) <= 2 && Math.abs(after.height - wanted.height) <= 2;
    }, `the window to become ${wanted.width}x${wanted.height}`).catch(() => {});
    assert.ok(after.width >= MIN.width && after.height >= MIN.height, `never below the minimum: ${after.width}x${after.height}`);
    for (const key of ["x", "y", "width", "height"]) {
      assert.ok(Math.abs(after[key] - wanted[key]) <= 2, `${key}: ${after[key]}, wanted ${wanted[key]}`);
    }
    // The page follows the window.
    await waitFor(async () => (await evaluate(client, "innerWidth")) === after.width, "the page to follow the width");
  });
}

test("a press just inside the border belongs to the page, not to the resize", async () => {
  await resetWindow();
  await evaluate(client, "window.__pressed = 0; addEventListener('mousedown', () => window.__pressed++, true); 1");
  const before = await geometry();
  await drag(before.x + before.width - 12, before.y + Math.floor(before.height / 2), -100, 0);
  assert.deepEqual(await geometry(), before);
  assert.equal(await evaluate(client, "window.__pressed"), 1);
  // And a press on the border itself never reaches the page.
  await drag(before.x + before.width - 2, before.y + Math.floor(before.height / 2), 0, 0);
  assert.equal(await evaluate(client, "window.__pressed"), 1);
});

test("a double click on the title bar maximises the window and another restores it", async () => {
  await resetWindow();
  const before = await geometry();
  const steps = [
    { maximized: true, size: SCREEN, button: "Восстановить", picture: "window-maximised-by-double-click" },
    { maximized: false, size: before, button: "Развернуть" },
  ];
  for (const { maximized, size, button, picture } of steps) {
    // The free middle of the title bar: its spacer.
    const now = await geometry();
    await display.x("xdotool", "mousemove", String(now.x + Math.floor(now.width / 2)), String(now.y + 16));
    await sleep(100);
    await display.x("xdotool", "click", "--repeat", "2", "--delay", "120", "1");
    await waitFor(async () => (await isMaximized()) === maximized, `maximised: ${maximized}`);
    await waitFor(async () => {
      const g = await geometry();
      return g.width === size.width && g.height === size.height;
    }, `the window to become ${size.width}x${size.height}`);
    await waitFor(
      async () => (await evaluate(client, "document.querySelectorAll('.tb-btn')[1].title")) === button,
      `the title bar to offer "${button}"`,
    );
    if (picture) await saveScreenScreenshot(display, picture);
  }
});

test("a quick click on the title bar leaves the window where it is", async () => {
  await resetWindow();
  const before = await geometry();
  await display.x("xdotool", "mousemove", String(before.x + Math.floor(before.width / 2)), String(before.y + 16));
  await sleep(100);
  await display.x("xdotool", "click", "1");
  // A move begun after the button's release would take the window along with the pointer.
  await sleep(300);
  await display.x("xdotool", "mousemove_relative", "--", "-150", "90");
  await sleep(500);
  assert.deepEqual(await geometry(), before);
  assert.equal(await isMaximized(), false);
});
