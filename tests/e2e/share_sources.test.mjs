// The capture-source list through the command bridge of the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplay } from "./lib/display.mjs";
import { openOtherProgramWindow } from "./lib/desktop.mjs";
import { launchProgram, evaluate } from "./lib/program.mjs";

let display;
let otherWindow;
let program;
let client;
before(async () => {
  display = await startDisplay({ windowManager: true });
  otherWindow = await openOtherProgramWindow(display, "Заметки");
  program = await launchProgram(display);
  client = await program.connect();
});
after(async () => {
  await client?.close();
  await program?.stop();
  otherWindow?.kill();
  await display?.stop();
});

test("share_sources lists the screen first, then other programs' windows, never its own", async () => {
  const sources = await evaluate(client, "window.__VLM_IPC__.invoke('share_sources')");
  assert.ok(Array.isArray(sources));
  const [screen, ...windows] = sources;
  assert.equal(screen.kind, "screen");
  assert.equal(screen.name, "Весь экран");
  assert.deepEqual([screen.width, screen.height], [1920, 1080]);
  assert.match(screen.id, /^screen:\d+$/);
  // The keys keep their order on the way to the page.
  assert.deepEqual(Object.keys(screen), ["id", "kind", "name", "app", "width", "height", "primary", "thumb"]);
  assert.match(screen.thumb, /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/);

  const notes = windows.find((source) => source.name === "Заметки");
  assert.ok(notes, JSON.stringify(windows.map((source) => source.name)));
  assert.equal(notes.kind, "window");
  assert.match(notes.id, /^window:\d+$/);
  assert.equal(notes.app, "xmessage");
  assert.ok(notes.width >= 400 && notes.height >= 200, `${notes.width} x ${notes.height}`);
  assert.ok(!windows.some((source) => source.name === "Вельмора"), "the program's own window is not offered");
});
