// The real program in a Wayland session (Qt on Wayland, the desktop's portals) with a desktop
// whose GlobalShortcuts portal is the recipe's stand-in: the push-to-talk key is bound through the
// portal, the desktop's presses and releases of it reach the page as "Pressed" and "Released" and
// drive push-to-talk, the voice tab shows the key the desktop bound, and the share's source list
// names the desktop's own chooser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./lib/display.mjs";
import { evaluate, launchProgram, registerAccount, reloadPageWith, savePageScreenshot } from "./lib/program.mjs";
import { startDevService } from "./lib/webPage.mjs";
import { startWaylandSession } from "./lib/waylandSession.mjs";

const work = mkdtempSync(join(tmpdir(), "velmora-e2e-wayland-ptt-"));
let service;
let session;
let program;
let client;

const ipc = (name, args = {}) =>
  evaluate(
    client,
    `window.__VLM_IPC__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
       .then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: String(error) }))`,
  );

/** What the stand-in desktop does when the user presses or releases the bound key. */
function desktopKey(action, id) {
  const answer = session.run("busctl", "--user", "call", "org.freedesktop.impl.portal.desktop.fake",
    "/org/freedesktop/portal/desktop", "org.example.FakeShortcuts", action, "s", id);
  return answer.stdout.trim();
}

before(async () => {
  service = await startDevService({ dataFile: join(work, "state.json") });
  session = await startWaylandSession({ fakeShortcuts: true });
  program = await launchProgram({ env: session.env }, { env: { QT_QPA_PLATFORM: "wayland" } });
  client = await program.connect();
  const token = await registerAccount(service.url, "alice");
  await reloadPageWith(
    client,
    {
      "vlm.server": service.url,
      "vlm.token": token,
      "vlm.settings": JSON.stringify({ voiceMode: "ptt", pttKey: "KeyV", pttRelease: 0 }),
    },
    `document.querySelector(".guildbar") !== null`,
  );
});

after(async () => {
  await client?.close().catch(() => {});
  await program?.stop();
  if (program) rmSync(program.folders.root, { recursive: true, force: true });
  await session?.stop();
  await service?.stop();
  rmSync(work, { recursive: true, force: true });
});

test("the desktop's presses of the bound key reach the page and drive push-to-talk, and the voice tab names the key", async () => {
  await waitFor(async () => (await ipc("global-shortcut:is_registered", { shortcut: "V" })).value === true, "V to be bound", 20_000);
  // The push-to-talk clicks (640 Hz on a press) and the host's events.
  await evaluate(
    client,
    `(() => {
       window.__tones = [];
       window.__shortcuts = [];
       const original = AudioParam.prototype.setValueAtTime;
       AudioParam.prototype.setValueAtTime = function (value, time) {
         if (value === 640) window.__tones.push(value);
         return original.call(this, value, time);
       };
       return window.__VLM_IPC__.listen("global-shortcut", (message) => window.__shortcuts.push(message.payload.shortcut + " " + message.payload.state));
     })().then(() => true)`,
  );
  // A second press clicks again only when the release in between reached push-to-talk as well.
  for (let press = 1; press <= 2; press += 1) {
    assert.equal(desktopKey("Press", "V"), "u 1");
    await waitFor(async () => (await evaluate(client, "window.__tones.length")) === press, `press ${press} to reach push-to-talk`);
    assert.equal(desktopKey("Release", "V"), "u 1");
    await waitFor(async () => (await evaluate(client, "window.__shortcuts.length")) === press * 2, `release ${press} to reach the page`);
  }
  assert.deepEqual(await evaluate(client, "window.__shortcuts"), ["V Pressed", "V Released", "V Pressed", "V Released"]);
  assert.deepEqual(await evaluate(client, "window.__tones"), [640, 640]);

  // The stand-in binds the trigger the program proposed; a real desktop may bind another.
  assert.equal(await evaluate(client, `(() => { document.querySelector(".user-panel .icon-btn[title='Настройки']").click(); return true; })()`), true);
  await waitFor(
    () => evaluate(client, `document.querySelector(".settings-inner")?.textContent.includes("Рабочий стол назначил рации клавишу: v") === true`),
    "the desktop's key in the voice tab",
  );
  await savePageScreenshot(client, "wayland-settings-push-to-talk-bound");
});

test("the share's source list is the desktop's chooser: the screen, with the line that the system will ask", async () => {
  const answer = await ipc("share_sources");
  assert.deepEqual(answer, {
    ok: true,
    value: [
      { id: "screen:0", kind: "screen", name: "Экран", app: "Система спросит, какой экран показать", width: 0, height: 0, primary: true, thumb: null },
    ],
  });
});
