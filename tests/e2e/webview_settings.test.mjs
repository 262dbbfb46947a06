// The web view as the program sets it up: the page gets the devices it asks for without a prompt,
// and the browser's own features (context menu, zoom, reload, find, print, history keys) stay out
// of the way while the page still sees every key.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, findProgramWindow, programWindows, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate } from "./lib/program.mjs";

let display;
let program;
let client;
let window;
before(async () => {
  display = await startDisplay({ windowManager: true });
  // The fake capture devices stay; the engine's automatic "allow" of its prompt does not, so
  // only the program's own answer can let a request through.
  program = await launchProgram(display, {
    env: { QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --use-fake-device-for-media-stream" },
  });
  client = await program.connect();
  await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window");
});
after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
});

const mediaCases = [
  { device: "microphone", constraints: { audio: true }, audio: 1, video: 0 },
  { device: "camera", constraints: { video: true }, audio: 0, video: 1 },
  { device: "microphone and camera", constraints: { audio: true, video: true }, audio: 1, video: 1 },
];

for (const { device, constraints, audio, video } of mediaCases) {
  test(`the page gets the ${device} without a prompt`, async () => {
    const tracks = await evaluate(
      client,
      `Promise.race([
         navigator.mediaDevices.getUserMedia(${JSON.stringify(constraints)}).then((stream) => {
           const counts = { audio: stream.getAudioTracks().length, video: stream.getVideoTracks().length };
           stream.getTracks().forEach((track) => track.stop());
           return counts;
         }, (error) => 'refused: ' + error.name),
         new Promise((resolve) => setTimeout(() => resolve('still waiting'), 5000)),
       ])`,
    );
    assert.deepEqual(tracks, { audio, video });
  });
}

/** Focuses the page inside the window and starts recording the keys it sees. */
async function focusPage() {
  await display.x("xdotool", "windowactivate", "--sync", window.id);
  await display.x("xdotool", "mousemove", String(window.x + 600), String(window.y + 400), "click", "1");
  await evaluate(
    client,
    `window.__keys = [];
     if (!window.__keyListener) {
       window.__keyListener = (event) => window.__keys.push(event.key);
       addEventListener('keydown', window.__keyListener);
     }
     1`,
  );
}

const pageState = `({
  mark: window.__mark,
  href: location.href,
  loads: performance.getEntriesByType('navigation').length,
  historyLength: history.length,
  devicePixelRatio,
  scale: visualViewport.scale,
  innerWidth,
})`;

async function visibleWindowIds() {
  return (await programWindows(display)).map((w) => w.id).sort();
}

test("a right click opens no browser menu", async () => {
  await focusPage();
  const before = await visibleWindowIds();
  await evaluate(client, "window.__contextMenus = 0; addEventListener('contextmenu', () => window.__contextMenus++); 1");
  await display.x("xdotool", "mousemove", String(window.x + 400), String(window.y + 300), "click", "3");
  await waitFor(async () => (await evaluate(client, "window.__contextMenus")) === 1, "the page to see the right click");
  await sleep(500);
  assert.deepEqual(await visibleWindowIds(), before, "no popup window appeared");
  await display.x("xdotool", "key", "Escape");
});

// Each way of zooming, done the way a user does it.
const zoomCases = [
  { way: "Ctrl+wheel up", input: ["keydown", "ctrl", "click", "4", "click", "4", "click", "4", "keyup", "ctrl"] },
  { way: "Ctrl+wheel down", input: ["keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"] },
  { way: "Ctrl+plus", input: ["key", "ctrl+plus", "ctrl+plus"] },
  { way: "Ctrl+equal", input: ["key", "ctrl+equal"] },
  { way: "Ctrl+minus", input: ["key", "ctrl+minus", "ctrl+minus"] },
  { way: "Ctrl+0 after Ctrl+minus", input: ["key", "ctrl+minus", "ctrl+0"] },
  { way: "Ctrl+keypad plus", input: ["key", "ctrl+KP_Add"] },
];

for (const { way, input } of zoomCases) {
  test(`${way} leaves the page at zoom 1`, async () => {
    await focusPage();
    const before = await evaluate(client, pageState);
    await display.x("xdotool", ...input);
    await sleep(600);
    const after = await evaluate(client, pageState);
    assert.deepEqual(
      [after.devicePixelRatio, after.scale, after.innerWidth],
      [1, 1, before.innerWidth],
    );
  });
}

// Keys a browser acts on. The engine here acts on none of them; the page still receives each
// (its last key event is the one named here).
const browserKeys = [
  { key: "F5", seen: "F5" },
  { key: "ctrl+r", seen: "r" },
  { key: "ctrl+shift+r", seen: "R" },
  { key: "ctrl+F5", seen: "F5" },
  { key: "ctrl+f", seen: "f" },
  { key: "F3", seen: "F3" },
  { key: "ctrl+p", seen: "p" },
  { key: "ctrl+u", seen: "u" },
  { key: "ctrl+s", seen: "s" },
  { key: "alt+Left", seen: "ArrowLeft" },
  { key: "alt+Right", seen: "ArrowRight" },
  { key: "BackSpace", seen: "Backspace" },
  { key: "XF86Back", seen: "BrowserBack" },
  { key: "XF86Forward", seen: "BrowserForward" },
  { key: "F12", seen: "F12" },
];

test("browser keys neither reload nor navigate nor open anything", async () => {
  await focusPage();
  // History entries of its own, so that going back or forward would show.
  await evaluate(
    client,
    "window.__mark = 'alive'; history.pushState({}, '', '#one'); history.pushState({}, '', '#two'); history.back(); 1",
  );
  await waitFor(async () => (await evaluate(client, "location.hash")) === "#one", "the page's own step back");
  const windowsBefore = await visibleWindowIds();
  const before = await evaluate(client, pageState);
  for (const { key, seen } of browserKeys) {
    await evaluate(client, "window.__keys = []; 1");
    await display.x("xdotool", "key", "--clearmodifiers", key);
    await waitFor(async () => (await evaluate(client, "window.__keys")).at(-1) === seen, `the page to see ${key}`);
    await sleep(300);
    assert.deepEqual(await evaluate(client, pageState), before, `after ${key}`);
  }
  assert.deepEqual(await visibleWindowIds(), windowsBefore, "no dialog or bar window appeared");
});
