// The page's alert, confirm and prompt and its file chooser in the real program: the program's
// own dialogs under its name, answered from the keyboard as a user would, and a file chooser in
// the system's language that opens in the user's own folders rather than the working folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, findProgramWindow, programWindows, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate } from "./lib/program.mjs";
import { saveScreenScreenshot } from "./lib/desktop.mjs";

let display;
before(async () => {
  display = await startDisplay({ windowManager: true });
});
after(async () => {
  await display?.stop();
});

/** A user's home with a pictures folder, and a working folder elsewhere; a file only in each. */
function makeFolders() {
  const root = mkdtempSync(join(tmpdir(), "velmora-dialogs-"));
  const home = join(root, "home");
  const work = join(root, "work");
  mkdirSync(join(home, "Pictures"), { recursive: true });
  mkdirSync(work);
  writeFileSync(join(home, "Pictures", "only-in-pictures.png"), Buffer.alloc(1234, 1));
  writeFileSync(join(home, "only-in-home.txt"), "x".repeat(77));
  writeFileSync(join(work, "only-in-work.png"), Buffer.alloc(55, 1));
  return { home, work };
}

async function startProgram({ lang }) {
  const { home, work } = makeFolders();
  const program = await launchProgram(display, { cwd: work, env: { HOME: home, LANG: lang, LC_ALL: "", LANGUAGE: "" } });
  const client = await program.connect();
  let main;
  await waitFor(async () => (main = await findProgramWindow(display)) !== null, "the window");
  return { program, client, main };
}

/** The program's next top-level window besides its main window: the dialog. */
async function waitForDialog(main) {
  let dialog;
  await waitFor(async () => {
    dialog = (await programWindows(display)).find((w) => w.id !== main.id && !w.isPopup && w.width > 64);
    return dialog !== undefined;
  }, "the dialog");
  return dialog;
}

async function windowTitle(id) {
  const { stdout } = await display.x("xprop", "-id", id, "_NET_WM_NAME");
  const match = stdout.match(/= "(.*)"\s*$/);
  return match ? JSON.parse(`"${match[1]}"`) : null;
}

/** Gives the dialog the keyboard and types into it as the user would. */
async function typeInto(dialog, { text, key }) {
  await display.x("xdotool", "windowactivate", "--sync", dialog.id);
  await sleep(200);
  if (text !== undefined) await display.x("xdotool", "type", "--delay", "20", text);
  await display.x("xdotool", "key", key);
}

const pageDialogs = [
  { call: "confirm('Удалить канал <b>общий</b>?')", keys: { key: "Return" }, answer: true, picture: "page-confirm" },
  { call: "confirm('Выгнать участника?')", keys: { key: "Escape" }, answer: false },
  { call: "prompt('Новое имя канала', 'старое')", keys: { text: "new-name", key: "Return" }, answer: "new-name", picture: "page-prompt" },
  { call: "prompt('Новое имя канала', 'старое')", keys: { key: "Return" }, answer: "старое" },
  { call: "prompt('Новое имя канала')", keys: { text: "ignored", key: "Escape" }, answer: null },
  { call: "(alert('Приглашение скопировано'), 'closed')", keys: { key: "Return" }, answer: "closed", picture: "page-alert" },
];

test("the page's alert, confirm and prompt open as the program's own dialogs and answer the page", async () => {
  const { program, client, main } = await startProgram({ lang: "C.UTF-8" });
  try {
    for (const { call, keys, answer, picture } of pageDialogs) {
      // The page waits inside the call until the dialog closes, so the call is made from a timer.
      await evaluate(client, `window.__answer = undefined; setTimeout(() => { window.__answer = ${call}; }, 0); 1`);
      const dialog = await waitForDialog(main);
      assert.equal(await windowTitle(dialog.id), "Вельмора", call);
      if (picture) await saveScreenScreenshot(display, picture);
      await typeInto(dialog, keys);
      await waitFor(async () => (await evaluate(client, "window.__answer")) !== undefined, `the answer to ${call}`);
      assert.deepEqual(await evaluate(client, "window.__answer"), answer, call);
      await waitFor(async () => (await programWindows(display)).every((w) => w.id === main.id || w.isPopup || w.width <= 64), "the dialog to close");
    }
  } finally {
    await client.close();
    await program.stop();
  }
});

/** Opens a file input of the page as a click of the user would (the engine wants a gesture). */
async function openFileInput(client, { accept, multiple }) {
  const setup = `
    window.__picked = undefined;
    const input = document.createElement("input");
    input.type = "file";
    ${accept ? `input.accept = ${JSON.stringify(accept)};` : ""}
    input.multiple = ${multiple};
    input.addEventListener("change", () => { window.__picked = [...input.files].map((f) => f.name + ":" + f.size); });
    input.addEventListener("cancel", () => { window.__picked = []; });
    document.body.append(input);
    input.click();
    1`;
  const { exceptionDetails } = await client.Runtime.evaluate({ expression: setup, userGesture: true });
  assert.equal(exceptionDetails, undefined);
}

const choosers = [
  // The avatar and guild-icon choice asks for pictures: it opens in the pictures folder.
  { lang: "ru_RU.UTF-8", accept: "image/*", multiple: false, title: "Открыть", file: "only-in-pictures.png", picked: ["only-in-pictures.png:1234"] },
  // The composer takes any file: it opens in the home folder.
  { lang: "ru_RU.UTF-8", accept: null, multiple: true, title: "Открыть", file: "only-in-home.txt", picked: ["only-in-home.txt:77"] },
  // A system in English keeps Qt's English.
  { lang: "en_US.UTF-8", accept: "image/*", multiple: false, title: "Open", file: "only-in-pictures.png", picked: ["only-in-pictures.png:1234"] },
];

for (const { lang, accept, multiple, title, file, picked } of choosers) {
  test(`the file chooser for ${accept ?? "any file"} under ${lang} is titled "${title}" and opens where ${file} is`, async () => {
    const { program, client, main } = await startProgram({ lang });
    try {
      await openFileInput(client, { accept, multiple });
      const dialog = await waitForDialog(main);
      assert.equal(await windowTitle(dialog.id), title);
      await saveScreenScreenshot(display, `file-chooser-${lang.slice(0, 2)}-${accept ? "pictures" : "any"}`);
      // A bare name is looked up in the folder the chooser shows.
      await typeInto(dialog, { text: file, key: "Return" });
      await waitFor(async () => (await evaluate(client, "window.__picked")) !== undefined, "the chosen file");
      assert.deepEqual(await evaluate(client, "window.__picked"), picked);
    } finally {
      await client.close();
      await program.stop();
    }
  });
}
