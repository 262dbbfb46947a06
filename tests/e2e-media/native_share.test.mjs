// The native screen share of the real program against the media service, watched by the LiveKit
// web client library in Debian's Chromium. A user in the program joins a guild voice channel,
// picks a window the test painted in a known colour from the stream button's picker, and shares
// it with its sound; viewers see the colour and hear the window's tone, never the program's own;
// a late viewer still gets a picture; closing the window or the stream button ends the share. A
// window that does not name its process still carries only its own sound, a window the window
// manager resizes during the share, from far beyond 4K down, reaches viewers at each size within
// the track's, and a sound server that restarts is told in the page. A test that fails midway
// still ends its share, so that the next one starts from none. Media moves, so this file runs
// only inside a network namespace that holds just "lo".
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { requestWindowClose, saveScreenScreenshot } from "../e2e/lib/desktop.mjs";
import { startDisplay, waitFor, windowGeometry } from "../e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../e2e/lib/mediaClient.mjs";
import { evaluate, launchProgram, playPageTone, reloadSignedIn, repoRoot, savePageScreenshot, screenshotFolder } from "../e2e/lib/program.mjs";
import { startPulseServer, writeTone } from "../e2e/lib/pulseServer.mjs";
import { clearUdpFault, setUdpFault, udpPortsOf } from "../e2e/lib/udpPath.mjs";
import { api } from "../e2e/lib/webPage.mjs";
import { clickInProgram, joinFromProgram, programMediaFlags, startProgramRoom } from "./lib/programRoom.mjs";

const WINDOW_HZ = 1250;
const PAGE_HZ = 440;
const OTHER_HZ = 2000;
// A frequency neither tone has: the stream's own floor, against which a tone stands out. A
// late packet on a loaded machine clicks, which lifts every frequency alike; a tone lifts its own.
const FLOOR_HZ = 700;
const HEARD_DB = -60;
const TONE_ABOVE_FLOOR_DB = 30;
const NO_TONE_ABOVE_FLOOR_DB = 12;
// H.264 and two colour conversions (RGB to NV12 in the program, back to RGB in the viewer).
const COLOUR_TOLERANCE = 24;
const CHANNEL = "Эфир";
const GUILD = "Стримы";
// The largest picture the share sends at the picker's default quality, which its video track
// announces.
const TRACK_LIMIT = { width: 1920, height: 1080 };
// A window of one colour that keeps any size it is given: ImageMagick's display fits its window
// back into the screen after a resize, when its own clock says so.
const PAINTED_WINDOW = join(repoRoot, "build/tests/cpp/painted_window");

let room;
let pulse;
let display;
let program;
let client;
let clientPages;
let viewerBrowser;
const painters = [];

const screenIdentity = () => room.userId("alice") + ":screen";
const roomMembers = () => room.roomMembers();

/**
 * A window of another application painted in one solid colour (`hex`, "#rrggbb"), whose process
 * plays a tone through the test's PulseAudio daemon from a child it started, as a game or a
 * player would. The window names its process (`_NET_WM_PID`) unless `namesProcess` is false, as
 * ImageMagick's own window does not. A window the test resizes (`keepsAnySize`) is one of
 * painted_window, which keeps the size the window manager gives it.
 */
async function openPainter(title, hex, toneHz, { namesProcess = true, keepsAnySize = false } = {}) {
  const tone = join(pulse.folder, `${toneHz}.wav`);
  writeTone(tone, toneHz, 120);
  const window = keepsAnySize
    ? `exec "$4" "$2" "$5" 480 320`
    : `exec display -title "$2" -geometry +80+80 -size 480x320 "xc:$3"`;
  const child = spawn(
    "sh",
    ["-c", `paplay --latency-msec=20 "$1" & ${window}`, "painter", tone, title, hex, PAINTED_WINDOW, hex.slice(1)],
    { env: { ...display.env, ...pulse.env }, stdio: "ignore", detached: true },
  );
  let id = "";
  await waitFor(async () => {
    id = (await display.x("xdotool", "search", "--onlyvisible", "--name", `^${title}$`)).stdout.trim().split("\n")[0];
    return id !== "";
  }, "the painted window", 20_000);
  if (namesProcess) await display.x("xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", String(child.pid));
  const painter = {
    id,
    title,
    colour: [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)),
    /** Ends the application and the player it started: its window goes away, its tone stops. */
    close() {
      if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, "SIGTERM");
    },
  };
  painters.push(painter);
  return painter;
}

const click = (selector, text) => clickInProgram(client, selector, text);
const pageHas = (selector) => evaluate(client, `document.querySelector(${JSON.stringify(selector)}) !== null`);
const STREAM_BUTTON = '.voice-panel button[title="Демонстрация экрана"]';
const STREAM_BUTTON_ON = '.voice-panel button.on[title="Демонстрация экрана"]';
const shareEndedCount = () => evaluate(client, "window.shareEndedCount");

/**
 * Opens the picker from the stream button, picks the item named `name` on its tab ("Экраны" or
 * "Окна и игры") with the sound switch on as it comes, and starts the share.
 */
async function shareFromPicker(tab, name, soundLabel) {
  assert.ok(await click(STREAM_BUTTON));
  await waitFor(() => pageHas(".modal.picker"), "the share picker");
  assert.ok(await click(".modal.picker .picker-tabs button", tab));
  await waitFor(() => click(".modal.picker .picker-item:not(.skeleton)", name), `"${name}" in the picker`, 20_000);
  await waitFor(
    () => evaluate(client, `document.querySelector(".modal.picker .picker-item.on")?.textContent.includes(${JSON.stringify(name)}) === true`),
    `"${name}" chosen`,
  );
  const sound = await evaluate(client, `(() => { const c = document.querySelector(".modal.picker .check"); return [c.textContent.trim(), c.querySelector("input").checked]; })()`);
  assert.deepEqual(sound, [soundLabel, true]);
  await savePageScreenshot(client, tab === "Экраны" ? "native-share-picker-screens" : "native-share-picker-windows");
  // While the host starts the share the stream button says so and starts no second one: a
  // click on it opens no picker. A start can take a few milliseconds only, so the button is
  // watched from before the click on "Начать демонстрацию" and looked at the moment it changes.
  const starting = await evaluate(
    client,
    `(async () => {
      const seen = await new Promise((done) => {
        const look = () => {
          const button = document.querySelector(".voice-panel .vp-btn.starting");
          if (!button) return false;
          observer.disconnect();
          const state = { shown: true, disabled: button.disabled, title: button.title, text: button.textContent.trim() };
          button.click();
          setTimeout(() => done({ ...state, picker: document.querySelector(".modal.picker") !== null }), 20);
          return true;
        };
        const observer = new MutationObserver(look);
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        const start = [...document.querySelectorAll(".modal.picker button.primary")].find((b) => b.textContent.includes("Начать демонстрацию"));
        start.click();
        setTimeout(() => { observer.disconnect(); done({ shown: false }); }, 10000);
      });
      return seen;
    })()`,
  );
  assert.deepEqual(starting, { shown: true, disabled: true, title: "Демонстрация запускается…", text: "Запуск…", picker: false });
  // What the user sees then, if the start is still under way when the picture is taken.
  await savePageScreenshot(client, "native-share-starting");
  await waitFor(() => pageHas(STREAM_BUTTON_ON), "the stream button on", 30_000);
  assert.equal(await pageHas(".modal.picker"), false);
}

const shareWindow = (painter) => shareFromPicker("Окна и игры", painter.title, "Звук этого окна");

/** A viewer page of `login`, joined to the channel's room with a token the service gave it. */
async function openViewer(login) {
  const page = await openMediaClient(viewerBrowser, clientPages.url, { viewport: { width: 1000, height: 700 } });
  const answer = await room.voiceToken(login);
  await callClient(page, "join", answer.url, answer.token);
  return page;
}

/** The viewer's decoded picture, its colour taken at `at` (fractions of its width and height). */
const picture = (viewer, at = [0.5, 0.5]) => callClient(viewer, "videoPicture", screenIdentity(), "screen", at);

/** Waits until the viewer decodes `colour` at `at`; returns the picture seen. */
async function seesColour(viewer, colour, at) {
  let seen = null;
  await waitFor(async () => {
    seen = await picture(viewer, at);
    return seen !== null && seen.framesDecoded > 0 && seen.colour.every((value, i) => Math.abs(value - colour[i]) <= COLOUR_TOLERANCE);
  }, `the colour ${colour} at the viewer`, 45_000).catch((error) => {
    throw new Error(`${error.message}; last picture ${JSON.stringify(seen)}`);
  });
  return seen;
}

/** Another program playing a tone of its own, outside every shared window's process tree. */
async function playOtherProgram() {
  const tone = join(pulse.folder, `${OTHER_HZ}.wav`);
  writeTone(tone, OTHER_HZ, 120);
  const player = spawn("paplay", ["--latency-msec=20", tone], { env: { ...process.env, ...pulse.env }, stdio: "ignore" });
  return { stop: () => player.kill("SIGTERM") };
}

/**
 * Waits until the viewer hears the painter's tone on "screen-audio", then checks a few times
 * that the tone the program's own page plays, and those of `absentHz`, are not in it.
 */
async function hearsOnlyTheWindow(viewer, t, absentHz = []) {
  const levelsNow = () => callClient(viewer, "levelsAt", screenIdentity(), "screen-audio", [WINDOW_HZ, PAGE_HZ, FLOOR_HZ, ...absentHz]);
  const heard = (levels, hz) => levels[hz] > HEARD_DB && levels[hz] - levels[FLOOR_HZ] > TONE_ABOVE_FLOOR_DB;
  let levels;
  await waitFor(async () => {
    levels = await levelsNow();
    return levels !== null && heard(levels, WINDOW_HZ);
  }, "the window's tone at the viewer", 30_000).catch(async (error) => {
    throw new Error(`${error.message}; levels ${JSON.stringify(levels)}; viewer has ${JSON.stringify(await callClient(viewer, "remoteParticipants"))}`);
  });
  for (let i = 0; i < 3; i += 1) {
    levels = await levelsNow();
    for (const hz of [PAGE_HZ, ...absentHz]) {
      assert.ok(levels[hz] - levels[FLOOR_HZ] < NO_TONE_ABOVE_FLOOR_DB, `the tone of ${hz} Hz is in the stream: ${JSON.stringify(levels)}`);
    }
  }
  t.diagnostic(`levels on "screen-audio" (dB): ${JSON.stringify(levels)}`);
}

const participantLeft = (viewer) =>
  callClient(viewer, "eventsOf", "participantDisconnected").then((events) => events.some((e) => e.identity === screenIdentity()));

/**
 * Ends what a test left running when it failed midway: a share left on keeps the stream button
 * on, and the next test's click on it would stop that share instead of opening the picker. The
 * painted windows close too.
 */
async function endLeftovers() {
  try {
    const isStreaming = async () => (await pageHas(STREAM_BUTTON_ON)) || (await roomMembers()).some((m) => m.identity === screenIdentity());
    if (await isStreaming()) {
      await evaluate(client, `window.__VLM_IPC__.invoke("share_stop")`);
      await waitFor(async () => !(await isStreaming()), "the share left running to end", 30_000);
    }
  } finally {
    for (const painter of painters) painter.close();
  }
}

/** A test that starts a share, which is ended after it whether the test passes or fails. */
function shareTest(name, body) {
  test(name, async (t) => {
    t.after(endLeftovers);
    await body(t);
  });
}

/**
 * The window's frame as the share reads it: the client with its border and the decorations the
 * window manager says it drew around it (`_NET_FRAME_EXTENTS`).
 */
async function windowFrame(id) {
  const info = (await display.x("xwininfo", "-id", id)).stdout;
  const value = (label) => Number(info.match(new RegExp(`${label}: (\\d+)`))[1]);
  const extents = (await display.x("xprop", "-id", id, "_NET_FRAME_EXTENTS")).stdout.match(/= (\d+), (\d+), (\d+), (\d+)/);
  const [left, right, top, bottom] = extents ? extents.slice(1).map(Number) : [0, 0, 0, 0];
  const border = value("Border width");
  return { width: value("Width") + 2 * border + left + right, height: value("Height") + 2 * border + top + bottom };
}

/**
 * The picture a frame of `width` × `height` reaches viewers as: its own size with even sides, or,
 * when that is larger than the track's, scaled into it with its aspect ratio kept.
 */
function sentPicture({ width, height }) {
  const even = (side) => Math.max(side & ~1, 16);
  if ((width & ~1) <= TRACK_LIMIT.width && (height & ~1) <= TRACK_LIMIT.height) return { width: width & ~1, height: height & ~1 };
  if (width * TRACK_LIMIT.height >= height * TRACK_LIMIT.width) {
    return { width: TRACK_LIMIT.width, height: even(Math.floor((height * TRACK_LIMIT.width) / width)) };
  }
  return { width: even(Math.floor((width * TRACK_LIMIT.height) / height)), height: TRACK_LIMIT.height };
}

/** Waits a little and checks that the host announced the end of the share exactly `count` times. */
async function endedExactly(count) {
  await waitFor(async () => (await shareEndedCount()) >= count, "share-ended", 20_000);
  // A second announcement would follow the first closely: give it the time to show.
  await sleep(1500);
  assert.equal(await shareEndedCount(), count);
}

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"], ["carol", "Кира"]], guildName: GUILD, channel: CHANNEL });
  clientPages = await startClientPageServer();
  viewerBrowser = await launchMediaBrowser();
  pulse = await startPulseServer();
  display = await startDisplay({ windowManager: true });
  program = await launchProgram(display, {
    env: {
      ...pulse.env,
      QTWEBENGINE_CHROMIUM_FLAGS: programMediaFlags({ fakeDevices: true }),
    },
  });
  client = await program.connect();
  await reloadSignedIn(client, room.service.url, room.tokens.alice);
  // Every announcement of the host is counted, beside the page's own handling of it; and the
  // page plays a steady tone of its own, as the voices of a call would.
  await evaluate(
    client,
    `(async () => {
      window.shareEndedCount = 0;
      window.shareEndedTexts = [];
      await window.__VLM_IPC__.listen("share-ended", (event) => {
        window.shareEndedCount += 1;
        window.shareEndedTexts.push(event.payload);
      });
    })()`,
  );
  assert.equal(await playPageTone(client, PAGE_HZ), "running");

  await joinFromProgram(client, GUILD, CHANNEL);
  await waitFor(async () => (await roomMembers()).some((m) => m.identity === room.userId("alice")), "Alice in the media room", 30_000);
});

after(async () => {
  for (const painter of painters) painter.close();
  await client?.close();
  await program?.stop();
  await display?.stop();
  await pulse?.stop();
  await viewerBrowser?.close();
  await clientPages?.stop();
  await room?.stop();
});

let firstPainter;
let viewer;

// One share, started in the first test and watched by the next two, which end it.
describe("a window shared from the picker", () => {
  after(endLeftovers);

  test("a window picked in the program reaches a viewer in its colour and with its own sound, not the program's", async (t) => {
    firstPainter = await openPainter("Palette", "#d23c28", WINDOW_HZ);
    viewer = await openViewer("bob");
    await shareWindow(firstPainter);

    // The stream participant publishes its two tracks.
    await waitFor(async () => (await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant", 30_000);
    const stream = (await roomMembers()).find((m) => m.identity === screenIdentity());
    assert.deepEqual(stream.tracks.map((t) => [t.name, t.kind]).sort(), [["screen", "video"], ["screen-audio", "audio"]]);

    // The picture: the window's colour at the size the picker listed it with (its frame included),
    // and frames keep coming.
    const first = await seesColour(viewer, firstPainter.colour);
    t.diagnostic(`painted ${firstPainter.colour}, seen ${first.colour}`);
    const listed = (await evaluate(client, "window.__VLM_IPC__.invoke('share_sources')")).find((s) => s.id === `window:${parseInt(firstPainter.id, 10)}`);
    assert.ok(listed, "the shared window is listed");
    assert.ok(listed.width > 480 && listed.height > 320, `listed as ${listed.width}×${listed.height}, with its frame`);
    assert.deepEqual([first.width, first.height], [listed.width & ~1, listed.height & ~1]);
    await waitFor(async () => (await picture(viewer)).framesDecoded > first.framesDecoded, "more frames decoded", 20_000);

    // The sound: the window's tone on "screen-audio", and nothing of the page's own tone.
    await hearsOnlyTheWindow(viewer, t);

    mkdirSync(screenshotFolder, { recursive: true });
    await viewer.screenshot({ path: join(screenshotFolder, "native-share-viewer.png") });
    await savePageScreenshot(client, "native-share-program-sharing");
    await saveScreenScreenshot(display, "native-share-desktop");
  });

  test("a viewer who starts watching a still window late still gets its picture", async (t) => {
    // The window has not changed since the share began: only the program's repeats of the last
    // frame and the key frame the late subscription asks for can bring a picture.
    await sleep(3000);
    const late = await openViewer("carol");
    await seesColour(late, firstPainter.colour);
    // How long the picture took, from the subscription to the first frame shown, is recorded here
    // rather than asserted: a loaded machine stretches it.
    const event = async (kind) => (await callClient(late, "eventsOf", kind)).find((e) => e.identity === screenIdentity() && (kind !== "trackSubscribed" || e.trackKind === "video"));
    const subscribed = await event("trackSubscribed");
    const firstFrame = await event("firstFrame");
    t.diagnostic(`late viewer: first frame shown ${firstFrame.at - subscribed.at} ms after its subscription to "screen"`);
    await late.screenshot({ path: join(screenshotFolder, "native-share-late-viewer.png") });
    await callClient(late, "leave");
    await late.context().close();
  });

  test("closing the shared window ends the share once; the viewer sees the stream leave", async () => {
    const before = await shareEndedCount();
    // Closed from its title bar, as a user would: the window manager asks, the application exits.
    await requestWindowClose(display, firstPainter.id);
    await waitFor(async () => !(await pageHas(STREAM_BUTTON_ON)), "the stream button off", 30_000);
    await endedExactly(before + 1);
    await waitFor(() => participantLeft(viewer), "the viewer to see the stream participant leave", 30_000);
    await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
    assert.ok((await roomMembers()).some((m) => m.identity === room.userId("alice")), "the user stays in the voice room");
    firstPainter.close();
  });
});

shareTest("the stream button stops a running share: the stream leaves the room and its end is announced once", async () => {
  const painter = await openPainter("Ocean", "#1e5ac8", WINDOW_HZ);
  const before = await shareEndedCount();
  await shareWindow(painter);
  await seesColour(viewer, painter.colour);

  assert.ok(await click(STREAM_BUTTON_ON));
  await waitFor(async () => !(await pageHas(STREAM_BUTTON_ON)), "the stream button off");
  await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
  await endedExactly(before + 1);
  await waitFor(async () => (await callClient(viewer, "eventsOf", "participantDisconnected")).filter((e) => e.identity === screenIdentity()).length === 2, "the viewer to see the second stream leave", 30_000);
  // The window is still open: only the share ended.
  assert.notEqual((await display.x("xdotool", "search", "--onlyvisible", "--name", "^Ocean$")).stdout.trim(), "");
  painter.close();
});

shareTest("a share whose UDP path dies ends once and says why; the stream leaves the room, the user stays", async (t) => {
  const painter = await openPainter("Ember", "#c86414", WINDOW_HZ);
  // The page's voice has its sockets in the program's process too: the share's are those the
  // start adds.
  const voicePorts = udpPortsOf(program.pid);
  await shareWindow(painter);
  await seesColour(viewer, painter.colour);
  const before = await shareEndedCount();
  const leftBefore = (await callClient(viewer, "eventsOf", "participantDisconnected")).filter((e) => e.identity === screenIdentity()).length;

  // The share's packets are dropped from now on, while its signalling and the user's voice go on.
  const ports = udpPortsOf(program.pid).filter((port) => !voicePorts.includes(port));
  t.diagnostic(`the share's UDP ports: ${ports.join(", ")}`);
  setUdpFault({ ports, drop: true });
  const cutAt = Date.now();
  try {
    await waitFor(async () => !(await pageHas(STREAM_BUTTON_ON)), "the stream button off", 30_000);
    t.diagnostic(`the share ended ${Date.now() - cutAt} ms after its media path died`);
    assert.ok(Date.now() - cutAt < 20_000, "the share outlived its media path by 20 s");
    await endedExactly(before + 1);
    const toast = await evaluate(client, `document.querySelector(".toast.error")?.textContent ?? null`);
    assert.equal(toast, "Демонстрация прервана: the media server has reported nothing back for 6 s while we sent: the media path is lost");
    await savePageScreenshot(client, "native-share-media-path-lost");
    await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
    await waitFor(
      async () => (await callClient(viewer, "eventsOf", "participantDisconnected")).filter((e) => e.identity === screenIdentity()).length > leftBefore,
      "the viewer to see the stream leave",
      30_000,
    );
    assert.ok((await roomMembers()).some((m) => m.identity === room.userId("alice")), "the user stays in the voice room");
    assert.equal(await evaluate(client, `document.querySelector(".voice-panel .vp-status")?.textContent.includes("Связь потеряна")`), false, "the user's own voice lost its way too");
  } finally {
    clearUdpFault();
    painter.close();
  }
});

shareTest("a share whose encoders all refuse its rate ends once with their own words", async () => {
  const painter = await openPainter("Slate", "#505a64", WINDOW_HZ);
  const before = await shareEndedCount();
  // A rate no encoder takes, asked of the host directly, as a broken page would.
  const token = await api(room.service.url, room.tokens.alice, "POST", "/voice/token", { channel_id: room.roomName(), screen: true });
  const args = { url: token.url, token: token.token, source: `window:${painter.id}`, fps: 30, bitrate: 1, audio: false };
  assert.equal(await evaluate(client, `window.__VLM_IPC__.invoke("share_start", { args: ${JSON.stringify(args)} }).then(() => "started")`), "started");
  await endedExactly(before + 1);
  const said = (await evaluate(client, "window.shareEndedTexts")).at(-1);
  assert.match(said, /^Демонстрация прервана: Не найден H\.264-кодер \(libx264: .*bitrate/);
  await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
  painter.close();
});

shareTest("the whole screen with the computer's sound: every application is heard but the program itself", async (t) => {
  const painter = await openPainter("Meadow", "#28a046", WINDOW_HZ);
  const geometry = await windowGeometry(display, painter.id);
  await shareFromPicker("Экраны", "Весь экран", "Звук компьютера");
  // The painted window, seen where it lies on the screen.
  const centre = [(geometry.x + geometry.width / 2) / 1920, (geometry.y + geometry.height / 2) / 1080];
  const seen = await seesColour(viewer, painter.colour, centre);
  assert.deepEqual([seen.width, seen.height], [1920, 1080]);
  await hearsOnlyTheWindow(viewer, t);
  await viewer.screenshot({ path: join(screenshotFolder, "native-share-viewer-screen.png") });

  const before = await shareEndedCount();
  assert.ok(await click(STREAM_BUTTON_ON));
  await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
  await endedExactly(before + 1);
  painter.close();
  await callClient(viewer, "leave");
});

shareTest("a window that does not name its process carries its own sound, never another program's", async (t) => {
  // ImageMagick's window states no process: the X server still knows whose client drew it.
  const painter = await openPainter("Unnamed", "#c8781e", WINDOW_HZ, { namesProcess: false });
  assert.match((await display.x("xprop", "-id", painter.id, "_NET_WM_PID")).stdout, /not found/);
  const other = await playOtherProgram();
  const watcher = await openViewer("bob");
  try {
    await shareWindow(painter);
    await seesColour(watcher, painter.colour);
    await hearsOnlyTheWindow(watcher, t, [OTHER_HZ]);
    assert.equal(await evaluate(client, `document.querySelector(".toast")?.textContent ?? ""`), "");
  } finally {
    other.stop();
  }
  const before = await shareEndedCount();
  assert.ok(await click(STREAM_BUTTON_ON));
  await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
  await endedExactly(before + 1);
  painter.close();
  await callClient(watcher, "leave");
  await watcher.context().close();
});

// Each size is asked of the window manager, as a user dragging the window's border would, while
// the window is shared: far beyond 4K and square, wider than the track, then within it.
shareTest("a window the window manager resizes during a share reaches the viewer at each size, never larger than the track announced", async (t) => {
  const painter = await openPainter("Huge", "#1e5ac8", WINDOW_HZ, { keepsAnySize: true });
  const watcher = await openViewer("bob");
  for (const [index, [width, height]] of [[8000, 8000], [3000, 600], [640, 360]].entries()) {
    await display.x("xdotool", "windowsize", painter.id, String(width), String(height));
    await waitFor(async () => {
      const geometry = await windowGeometry(display, painter.id);
      return geometry?.width === width && geometry?.height === height;
    }, `the window at ${width} × ${height}`);
    if (index === 0) await shareWindow(painter);
    // The frame is read where the capture reads it, each time: the picture follows the frame.
    let wanted = null;
    let seen = null;
    await waitFor(async () => {
      wanted = sentPicture(await windowFrame(painter.id));
      seen = await picture(watcher);
      return seen !== null && seen.framesDecoded > 0 && seen.width === wanted.width && seen.height === wanted.height;
    }, `the picture of the ${width} × ${height} window`, 45_000).catch((error) => {
      throw new Error(`${error.message}; wanted ${JSON.stringify(wanted)}, last picture ${JSON.stringify(seen)}`);
    });
    t.diagnostic(`the ${width} × ${height} window arrives as ${seen.width} × ${seen.height}`);
    assert.ok(seen.width <= TRACK_LIMIT.width && seen.height <= TRACK_LIMIT.height, `${seen.width} × ${seen.height}`);
    await seesColour(watcher, painter.colour);
    await watcher.screenshot({ path: join(screenshotFolder, `native-share-viewer-window-${width}x${height}.png`) });
    // The window manager kept the size it was asked for while the picture came.
    const geometry = await windowGeometry(display, painter.id);
    assert.deepEqual([geometry.width, geometry.height], [width, height]);
  }
  const before = await shareEndedCount();
  assert.ok(await click(STREAM_BUTTON_ON));
  await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
  await endedExactly(before + 1);
  painter.close();
  await callClient(watcher, "leave");
  await watcher.context().close();
});

// Last: the page's own sound may not come back after its sound server went away.
shareTest("a sound server that restarts during a share: the page says the sound stopped, the picture goes on", async () => {
  const painter = await openPainter("Concert", "#8c28b4", WINDOW_HZ);
  const watcher = await openViewer("bob");
  await shareWindow(painter);
  await seesColour(watcher, painter.colour);
  await pulse.restart();
  await waitFor(
    async () => (await evaluate(client, `document.querySelector(".toast.error")?.textContent ?? ""`)).startsWith("Звук трансляции прервался: "),
    "the page saying that the sound stopped",
    20_000,
  );
  await savePageScreenshot(client, "native-share-sound-server-restarted");
  // The share itself runs on: the button stays on and the viewer keeps decoding.
  assert.ok(await pageHas(STREAM_BUTTON_ON));
  const now = (await picture(watcher)).framesDecoded;
  await waitFor(async () => (await picture(watcher)).framesDecoded > now, "more frames decoded", 20_000);
  assert.ok(await click(STREAM_BUTTON_ON));
  await waitFor(async () => !(await roomMembers()).some((m) => m.identity === screenIdentity()), "the stream participant gone", 30_000);
  painter.close();
  await callClient(watcher, "leave");
  await watcher.context().close();
});
