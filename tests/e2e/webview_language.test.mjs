// The web engine's own texts in the real program speak the interface's language, Russian, whatever
// the system's: Enter in the sign-in screen's server address field, with the login left empty,
// shows the engine's bubble over the login field in Russian.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startDisplay, findProgramWindow, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate } from "./lib/program.mjs";
import { saveScreenScreenshot } from "./lib/desktop.mjs";
import { pngPixels } from "./lib/pngImage.mjs";

// The warning sign in the engine's bubble, once the bubble has faded in.
const BUBBLE_SIGN = [255, 163, 0];
const BUBBLE_SIGN_MIN_PIXELS = 200;

/** The box of the bubble's warning sign in a picture of the screen, or null. */
function bubbleSign(pixels) {
  let box = null;
  let count = 0;
  for (let y = 0; y < pixels.height; y++) {
    for (let x = 0; x < pixels.width; x++) {
      const [r, g, b] = pixels.at(x, y);
      if (r !== BUBBLE_SIGN[0] || g !== BUBBLE_SIGN[1] || b !== BUBBLE_SIGN[2]) continue;
      count += 1;
      box = box ?? { left: x, top: y, right: x, bottom: y };
      box = { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) };
    }
  }
  return count >= BUBBLE_SIGN_MIN_PIXELS ? box : null;
}

let display;
before(async () => {
  display = await startDisplay({ windowManager: true });
});
after(async () => {
  await display?.stop();
});

const systems = [
  { name: "C", env: { LANG: "C" } },
  { name: "en_US", env: { LANG: "en_US.UTF-8" } },
  { name: "de_DE", env: { LANG: "de_DE.UTF-8" } },
  { name: "ja_JP over ru_RU", env: { LANG: "ru_RU.UTF-8", LC_ALL: "ja_JP.UTF-8" } },
];

for (const { name, env } of systems) {
  test(`under ${name} the engine's bubble over an empty required field is Russian`, async () => {
    const program = await launchProgram(display, { env: { LANG: "", LC_ALL: "", LC_MESSAGES: "", LANGUAGE: "", ...env } });
    let client;
    try {
      client = await program.connect();
      let window;
      await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window");
      await waitFor(() => evaluate(client, `document.querySelector('input[name="username"]') !== null`), "the sign-in screen");
      // The message the engine shows is the one it reports with the field's "invalid" event.
      await evaluate(
        client,
        `(() => {
           window.__reported = [];
           document.addEventListener("invalid", (event) => window.__reported.push([event.target.name, event.target.validationMessage]), true);
           [...document.querySelectorAll(".auth-server button")].find((b) => b.textContent.endsWith("изменить")).click();
           return true;
         })()`,
      );
      await waitFor(() => evaluate(client, `document.querySelector("input.server-addr") !== null`), "the server address field");
      await display.x("xdotool", "windowactivate", "--sync", window.id);
      await evaluate(client, `(document.querySelector("input.server-addr").focus(), true)`);
      await display.x("xdotool", "key", "--window", window.id, "Return");

      await waitFor(() => evaluate(client, `window.__reported.length > 0`), "the form's check");
      // Every empty required field is reported; the bubble shows at the first.
      assert.deepEqual(await evaluate(client, `window.__reported`), [
        ["username", "Заполните это поле."],
        ["password", "Заполните это поле."],
      ]);
      assert.equal(await evaluate(client, `navigator.language`), "ru");

      // The bubble itself is drawn by the engine outside the page's document: it shows on the
      // screen just below the login field.
      const picture = `webview-language-${name.replace(/\W+/g, "-")}`;
      let sign;
      await waitFor(async () => (sign = bubbleSign(pngPixels(readFileSync(await saveScreenScreenshot(display, picture))))) !== null, "the bubble");
      const field = await evaluate(client, `(() => { const r = document.querySelector('input[name="username"]').getBoundingClientRect(); return { left: r.left, right: r.right, bottom: r.bottom }; })()`);
      assert.ok(sign.left >= window.x + field.left && sign.right <= window.x + field.right, `the bubble under the field: ${JSON.stringify({ sign, field, window })}`);
      assert.ok(sign.top >= window.y + field.bottom && sign.top <= window.y + field.bottom + 60, `the bubble under the field: ${JSON.stringify({ sign, field, window })}`);
    } finally {
      await client?.close().catch(() => {});
      await program.stop();
    }
  });
}
