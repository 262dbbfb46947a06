// The native screen share of the real program in a Wayland session (Qt on Wayland, the desktop's
// ScreenCast portal and PipeWire), against the media service, watched by the LiveKit web client
// library in Debian's Chromium. The desktop here offers no GlobalShortcuts portal, so the voice
// tab says where the push-to-talk key works; the picker offers the desktop's chooser; the shared
// output reaches a viewer in its colour, with the computer's sound but not the program's own; the
// desktop's screen cast going away ends the share once.
// Media moves, so this file runs only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { waitFor } from "../e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../e2e/lib/mediaClient.mjs";
import { evaluate, launchProgram, playPageTone, reloadPageWith, savePageScreenshot, screenshotFolder } from "../e2e/lib/program.mjs";
import { startPulseServer, writeTone } from "../e2e/lib/pulseServer.mjs";
import { startWaylandSession } from "../e2e/lib/waylandSession.mjs";
import { clickInProgram, joinFromProgram, programMediaFlags, startProgramRoom } from "./lib/programRoom.mjs";

const OUTPUT_COLOUR = [0xd2, 0x3c, 0x28]; // the recipe's sway.conf
const PLAYER_HZ = 1250;
const PAGE_HZ = 440;
const FLOOR_HZ = 700;
const HEARD_DB = -60;
const TONE_ABOVE_FLOOR_DB = 30;
const NO_TONE_ABOVE_FLOOR_DB = 12;
const COLOUR_TOLERANCE = 24;
const CHANNEL = "Эфир";
const GUILD = "Стримы";

let room;
let pulse;
let session;
let program;
let client;
let clientPages;
let viewerBrowser;
let viewer;
let player;

const screenIdentity = () => room.userId("alice") + ":screen";
const click = (selector, text) => clickInProgram(client, selector, text);
const pageHas = (selector) => evaluate(client, `document.querySelector(${JSON.stringify(selector)}) !== null`);
const pageText = (selector) => evaluate(client, `document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const STREAM_BUTTON = '.voice-panel button[title="Демонстрация экрана"]';
const STREAM_BUTTON_ON = '.voice-panel button.on[title="Демонстрация экрана"]';
const shareEndedCount = () => evaluate(client, "window.shareEndedCount");
// The wlroots backend sends a cast's first picture only once something on the output changed
// since its previous cast: the output's background is painted again while a picture is awaited.
const repaintOutput = () => session.run("swaymsg", "output", "HEADLESS-1", "bg", "#d23c28", "solid_color");

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"]], guildName: GUILD, channel: CHANNEL });
  clientPages = await startClientPageServer();
  viewerBrowser = await launchMediaBrowser();
  pulse = await startPulseServer();
  session = await startWaylandSession();
  program = await launchProgram(
    { env: session.env },
    {
      env: {
        ...pulse.env,
        QT_QPA_PLATFORM: "wayland",
        QTWEBENGINE_CHROMIUM_FLAGS: programMediaFlags({ fakeDevices: true }),
      },
    },
  );
  client = await program.connect();
  // The program's window floats in the output's top left corner, so that the output's own colour
  // shows beside it.
  await waitFor(
    () => session.run("swaymsg", `[pid=${program.pid}]`, "floating enable, resize set 960 600, move position 0 0").code === 0,
    "the program's window to float",
    20_000,
  );
  await reloadPageWith(
    client,
    {
      "vlm.server": room.service.url,
      "vlm.token": room.tokens.alice,
      "vlm.settings": JSON.stringify({ voiceMode: "ptt", pttKey: "KeyV" }),
    },
    `document.querySelector(".guildbar") !== null`,
  );
  await evaluate(
    client,
    `(async () => {
      window.shareEndedCount = 0;
      await window.__VLM_IPC__.listen("share-ended", () => (window.shareEndedCount += 1));
    })()`,
  );
  assert.equal(await playPageTone(client, PAGE_HZ), "running");
  await joinFromProgram(client, GUILD, CHANNEL);
});

after(async () => {
  if (player && player.exitCode === null) player.kill("SIGTERM");
  await client?.close().catch(() => {});
  await program?.stop();
  if (program) rmSync(program.folders.root, { recursive: true, force: true });
  await session?.stop();
  await pulse?.stop();
  await viewerBrowser?.close();
  await clientPages?.stop();
  await room?.stop();
});

test("without a GlobalShortcuts portal the voice tab says the key works only while the window is focused", async () => {
  assert.ok(await click(".user-panel .icon-btn[title='Настройки']"));
  const notice = "В этой сессии клавиша рации работает, только когда окно программы в фокусе.";
  await waitFor(async () => (await pageText(".settings-inner"))?.includes(notice) === true, "the one-line notice", 20_000);
  assert.equal((await pageText(".settings-inner")).includes("В лаунчере рация работает"), false);
  await savePageScreenshot(client, "wayland-settings-push-to-talk-focus-only");
  await evaluate(client, `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), true`);
  await waitFor(async () => !(await pageHas(".settings-inner")), "the settings to close");
});

test("the desktop's output is shared from the picker's chooser entry to a viewer, with the computer's sound and not the program's", async (t) => {
  assert.ok(await click(STREAM_BUTTON));
  await waitFor(() => pageHas(".modal.picker .picker-item:not(.skeleton)"), "the picker's entries", 20_000);
  assert.equal(await pageText(".modal.picker .picker-item.on .picker-name"), "Экран");
  assert.equal(await pageText(".modal.picker .picker-item.on .picker-sub"), "Система спросит, какой экран показать");
  assert.equal((await pageText(".modal.picker .check")).trim(), "Звук компьютера");
  // An entry without a thumbnail still fills its tile with a 16:9 box, its glyph whole inside.
  const [item, box, glyph] = await evaluate(
    client,
    `[".modal.picker .picker-item.on", ".modal.picker .picker-item.on .picker-thumb", ".modal.picker .picker-item.on .picker-thumb svg"]
       .map((selector) => { const r = document.querySelector(selector).getBoundingClientRect(); return { width: r.width, height: r.height }; })`,
  );
  assert.ok(box.width > item.width * 0.8, `the box is ${box.width} px wide in a ${item.width} px tile`);
  assert.ok(Math.abs(box.width / box.height - 16 / 9) < 0.02, `${box.width}×${box.height}`);
  assert.ok(glyph.height <= box.height, `a ${glyph.height} px glyph in a ${box.height} px box`);
  await savePageScreenshot(client, "wayland-share-picker-screens");
  assert.ok(await click(".modal.picker .picker-tabs button", "Окна и игры"));
  // The wlroots desktop shares whole outputs only.
  assert.equal(await pageText(".modal.picker .picker-empty"), "Открытых окон не найдено");
  assert.ok(await click(".modal.picker .picker-tabs button", "Экраны"));
  assert.ok(await click(".modal.picker .picker-item", "Экран"));

  // Another program plays a tone through the sound server, as a game or a player would.
  const tone = join(pulse.folder, `${PLAYER_HZ}.wav`);
  writeTone(tone, PLAYER_HZ, 120);
  player = spawn("paplay", ["--latency-msec=20", tone], { env: { ...process.env, ...pulse.env }, stdio: "ignore" });

  viewer = await openMediaClient(viewerBrowser, clientPages.url, { viewport: { width: 1000, height: 700 } });
  const answer = await room.voiceToken("bob");
  await callClient(viewer, "join", answer.url, answer.token);

  assert.ok(await click(".modal.picker button.primary", "Начать демонстрацию"));
  await waitFor(() => pageHas(STREAM_BUTTON_ON), "the stream button on", 30_000);

  let seen = null;
  await waitFor(async () => {
    repaintOutput();
    // Below and right of the program's window: the output's background.
    seen = await callClient(viewer, "videoPicture", screenIdentity(), "screen", [0.9, 0.92]);
    return seen !== null && seen.framesDecoded > 0 && seen.colour.every((value, i) => Math.abs(value - OUTPUT_COLOUR[i]) <= COLOUR_TOLERANCE);
  }, "the output's colour at the viewer", 45_000).catch((error) => {
    throw new Error(`${error.message}; last picture ${JSON.stringify(seen)}`);
  });
  assert.deepEqual([seen.width, seen.height], [1280, 720]);

  const levelsNow = () => callClient(viewer, "levelsAt", screenIdentity(), "screen-audio", [PLAYER_HZ, PAGE_HZ, FLOOR_HZ]);
  let levels;
  await waitFor(async () => {
    levels = await levelsNow();
    return levels !== null && levels[PLAYER_HZ] > HEARD_DB && levels[PLAYER_HZ] - levels[FLOOR_HZ] > TONE_ABOVE_FLOOR_DB;
  }, "the player's tone at the viewer", 30_000).catch((error) => {
    throw new Error(`${error.message}; levels ${JSON.stringify(levels)}`);
  });
  for (let i = 0; i < 3; i += 1) {
    levels = await levelsNow();
    assert.ok(levels[PAGE_HZ] - levels[FLOOR_HZ] < NO_TONE_ABOVE_FLOOR_DB, `the page's tone is in the stream: ${JSON.stringify(levels)}`);
  }
  t.diagnostic(`seen ${JSON.stringify(seen.colour)}; levels on "screen-audio" (dB): ${JSON.stringify(levels)}`);
  mkdirSync(screenshotFolder, { recursive: true });
  await viewer.screenshot({ path: join(screenshotFolder, "wayland-share-viewer.png") });
  await savePageScreenshot(client, "wayland-share-program-sharing");
});

test("the desktop's screen cast going away ends the share once; the viewer sees the stream leave", async () => {
  session.stopScreenCastBackend();
  await waitFor(async () => !(await pageHas(STREAM_BUTTON_ON)), "the stream button off", 30_000);
  await waitFor(async () => (await shareEndedCount()) >= 1, "share-ended", 20_000);
  // A second announcement would follow the first closely: give it the time to show.
  await sleep(1500);
  assert.equal(await shareEndedCount(), 1);
  await waitFor(async () => !(await room.roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
  assert.ok((await room.roomMembers()).some((m) => m.identity === room.userId("alice")), "the user stays in the voice room");
});
