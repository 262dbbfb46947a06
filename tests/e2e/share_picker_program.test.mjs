// The share picker inside the real program, fed by the host's own list of screens and windows
// with their thumbnails. The picker, in a test-only entry of the front end, runs in the
// program's page over the program's stylesheet and command bridge.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplay, waitFor } from "./lib/display.mjs";
import { openOtherProgramWindow } from "./lib/desktop.mjs";
import { launchProgram, evaluate, savePageScreenshot } from "./lib/program.mjs";
import { buildPageModule, runPageModule } from "./lib/pageModule.mjs";

let display;
let otherWindow;
let program;
let client;

before(async () => {
  const pickerSource = await buildPageModule("share");
  display = await startDisplay({ windowManager: true });
  otherWindow = await openOtherProgramWindow(display, "Заметки");
  program = await launchProgram(display);
  client = await program.connect();
  await runPageModule(client, pickerSource);
});

after(async () => {
  await client?.close();
  await program?.stop();
  otherWindow?.kill();
  await display?.stop();
});

/** What the picker shows: its items with their thumbnails' loaded sizes. */
const shown = () =>
  evaluate(
    client,
    `Array.from(document.querySelectorAll(".modal.picker .picker-item")).map((item) => {
       const image = item.querySelector(".picker-thumb img");
       return {
         skeleton: item.classList.contains("skeleton"),
         chosen: item.classList.contains("on"),
         name: item.querySelector(".picker-name").textContent,
         sub: item.querySelector(".picker-sub")?.textContent ?? null,
         thumb: image ? [image.naturalWidth, image.naturalHeight] : null,
       };
     })`,
  );

const clickButton = (text) =>
  evaluate(
    client,
    `Array.from(document.querySelectorAll(".modal.picker button")).find((b) => b.textContent.trim() === ${JSON.stringify(text)}).click()`,
  );

test("the picker opens with the host's screens and windows and their thumbnails", async () => {
  await evaluate(client, "window.shareLab.open()");
  let items = [];
  await waitFor(async () => {
    items = await shown();
    return items.length > 0 && !items[0].skeleton && items[0].thumb?.[0] > 0;
  }, "the listed screens with thumbnails", 20_000);
  assert.deepEqual(items, [{ skeleton: false, chosen: true, name: "Весь экран", sub: "1920×1080", thumb: items[0].thumb }]);
  // A screen's thumbnail keeps its 16:9 shape.
  const [width, height] = items[0].thumb;
  assert.ok(Math.abs(width / height - 16 / 9) < 0.02, `${width}×${height}`);
  await savePageScreenshot(client, "share-picker-screens");

  await clickButton("Окна и игры");
  await waitFor(async () => (await shown()).some((item) => item.name === "Заметки" && item.thumb?.[0] > 0), "the window's thumbnail");
  items = await shown();
  const notes = items.find((item) => item.name === "Заметки");
  assert.equal(notes.sub, "xmessage");
  assert.equal(notes.chosen, false);
  assert.ok(!items.some((item) => item.name === "Вельмора"), "the program's own window is not offered");
  // The screen stays chosen, so the sound switch speaks of the whole computer.
  assert.equal(await evaluate(client, `document.querySelector(".modal.picker .check").textContent.trim()`), "Звук компьютера");
  await savePageScreenshot(client, "share-picker-windows");
});

test("a refresh lists again; Escape closes the picker", async () => {
  await evaluate(client, `document.querySelector('.modal.picker button[title="Обновить список"]').click()`);
  await waitFor(async () => (await shown()).some((item) => item.name === "Заметки" && !item.skeleton), "the list again");
  await evaluate(client, `window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))`);
  assert.equal(await evaluate(client, "window.shareLab.isOpen()"), false);
  assert.equal(await evaluate(client, `document.querySelector(".modal.picker")`), null);
});
