// Voice rooms in Debian's Chromium against the development service and the media service: two
// users whose fake microphones play different tones join a guild voice channel and hear each
// other, mute reaches the other side, leaving is seen; and the failures a user must be told of.
// Media moves, so this file runs only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "../e2e/lib/display.mjs";
import { launchMediaBrowser } from "../e2e/lib/mediaClient.mjs";
import { screenshotFolder } from "../e2e/lib/program.mjs";
import { startMediaService } from "../e2e/lib/mediaService.mjs";
import { writeTone } from "../e2e/lib/pulseServer.mjs";
import { api, buildWeb, readServiceState, registerAccount, startDevService, startPreview, waitForServiceState } from "../e2e/lib/webPage.mjs";

const ALICE_HZ = 440;
const BOB_HZ = 1250;
const VIEWPORT = { width: 1280, height: 800 };
const SERVER_DOWN = "Голосовой сервер сейчас недоступен — попробуй через минуту";
const NO_MIC = "Нет доступа к микрофону — ты в канале без звука";
const DISCONNECTED = "Голос отключился. Переподключись к каналу.";

let media;
let dataFile;
let service;
let preview;
const browsers = [];
let aliceBrowser;
let bobBrowser;
let aliceToken;
let bobToken;
let guild;

/** Chromium with fake devices whose microphone plays `hz`. */
async function mediaBrowser(hz) {
  const tone = join(mkdtempSync(join(tmpdir(), "velmora-tone-")), "tone.wav");
  writeTone(tone, hz, 5);
  const browser = await launchMediaBrowser(tone);
  browsers.push(browser);
  return browser;
}

// Collects every received audio track, so the test can listen to what the page receives.
function collectReceivedAudio() {
  window.receivedAudio = [];
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("track", (event) => {
        if (event.track.kind === "audio") window.receivedAudio.push(event.track);
      });
    }
  };
  window.microphoneRequests = 0;
  const getUserMedia = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = (constraints) => {
    window.microphoneRequests += 1;
    if (window.refuseMicrophone) return Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
    return getUserMedia(constraints);
  };
}

// A desktop host as the page sees it: one screen to share, a start refused with the host's text
// while `refuseShare` is set, and the "share-ended" event after every stop, as the host sends it.
function fakeDesktopHost() {
  const handlers = {};
  window.hostCalls = [];
  window.__VLM_IPC__ = {
    invoke(name, args) {
      window.hostCalls.push({ name, args });
      if (name === "share_sources") {
        return Promise.resolve([{ id: "screen:7", kind: "screen", name: "Весь экран", app: "", width: 1920, height: 1080, primary: true, thumb: null }]);
      }
      if (name === "share_start" && window.refuseShare) return Promise.reject("Источник недоступен");
      if (name === "share_stop") setTimeout(() => (handlers["share-ended"] ?? []).forEach((h) => h({ event: "share-ended", id: 1, payload: null })), 50);
      return Promise.resolve(null);
    },
    listen(event, handler) {
      (handlers[event] ??= []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

/** A signed-in page; a steady tone would be taken for noise by a denoiser, so the chain is plain. */
async function openPage(browser, token, { desktop = false } = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  context.setDefaultTimeout(20_000);
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  await page.addInitScript(collectReceivedAudio);
  if (desktop) await page.addInitScript(fakeDesktopHost);
  await page.goto(preview.url);
  await page.evaluate((value) => {
    localStorage.setItem("vlm.token", value);
    localStorage.setItem("vlm.settings", JSON.stringify({ noise: "off", nsV: 2, echoCancel: false, autoGain: false }));
  }, token);
  await page.reload();
  await page.locator(".guildbar").waitFor();
  await page.locator(`.guild-icon[title="${guild.name}"]`).click();
  return page;
}

/** The strongest level (dB) near `hz` over every live audio track the page receives. */
function levelAt(page, hz) {
  return page.evaluate(async (frequency) => {
    const tracks = window.receivedAudio.filter((t) => t.readyState === "live");
    if (tracks.length === 0) return -Infinity;
    const context = new AudioContext();
    const analysers = tracks.map((track) => {
      const analyser = context.createAnalyser();
      analyser.fftSize = 4096;
      context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
      return analyser;
    });
    await new Promise((r) => setTimeout(r, 800));
    let best = -Infinity;
    for (const analyser of analysers) {
      const bins = new Float32Array(analyser.frequencyBinCount);
      analyser.getFloatFrequencyData(bins);
      const centre = Math.round((frequency * analyser.fftSize) / context.sampleRate);
      for (let i = centre - 2; i <= centre + 2; i += 1) best = Math.max(best, bins[i]);
    }
    await context.close();
    return best;
  }, hz);
}

const HEARD = -60;
const SILENT = -90;
const hears = (page, hz) => waitFor(async () => (await levelAt(page, hz)) > HEARD, `a level above ${HEARD} dB at ${hz} Hz`, 30_000);
const hearsNothingAt = (page, hz) => waitFor(async () => (await levelAt(page, hz)) < SILENT, `silence at ${hz} Hz`, 30_000);

const userId = (login) => Object.values(readServiceState(dataFile).accounts).find((a) => a.user.username === login).user.id;
const channelId = (name) => readServiceState(dataFile).guilds[guild.id].channels.find((c) => c.name === name).id;
const voiceRow = (page, name) => page.locator(".ch-row.voice", { hasText: name });
const occupant = (page, name) => page.locator(".voice-user", { hasText: name });
const toast = (page) => page.locator(".toast.error");

async function roomMembers(room) {
  const rooms = await media.api("GET", "/_test/rooms");
  return rooms.find((r) => r.name === room)?.participants ?? [];
}

/** Joins a voice channel from its row and waits until the room is connected. */
async function joinChannel(page, name) {
  await voiceRow(page, name).click();
  await page.locator(".voice-panel .vp-where", { hasText: name }).waitFor();
  await waitFor(async () => !(await page.locator(".voice-panel .vp-status").textContent()).includes("Подключение"), "connected to " + name, 30_000);
}

/** Alice and Bob on fresh pages, both connected to the channel and seeing each other there. */
async function bothIn(name) {
  const alice = await openPage(aliceBrowser, aliceToken);
  const bob = await openPage(bobBrowser, bobToken);
  await joinChannel(alice, name);
  await joinChannel(bob, name);
  await occupant(alice, "Боб").waitFor();
  await occupant(bob, "Алиса").waitFor();
  return { alice, bob, room: channelId(name) };
}

async function leave(page) {
  await page.locator('.voice-panel button[title="Отключиться"]').click();
  await page.locator(".voice-panel").waitFor({ state: "detached" });
}

before(async () => {
  media = await startMediaService(["--test-api"]);
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-voice-")), "state.json");
  service = await startDevService({ dataFile, extraArgs: ["--livekit-url", media.wsUrl] });
  preview = await startPreview(buildWeb(service.url));
  aliceBrowser = await mediaBrowser(ALICE_HZ);
  bobBrowser = await mediaBrowser(BOB_HZ);
  aliceToken = await registerAccount(service.url, { login: "alice", displayName: "Алиса", password: "secret-42" });
  bobToken = await registerAccount(service.url, { login: "bob", displayName: "Боб", password: "secret-42" });
  await api(service.url, aliceToken, "POST", "/guilds", { name: "Голосовой" });
  guild = await waitForServiceState(dataFile, (state) => Object.values(state.guilds).find((g) => g.name === "Голосовой"), "the guild");
  for (const name of ["Болталка", "Игры"]) {
    await api(service.url, aliceToken, "POST", `/guilds/${guild.id}/channels`, { name, kind: "voice" });
  }
  await api(service.url, bobToken, "POST", `/invites/${guild.invite_code}`);
  await waitForServiceState(dataFile, (state) => Object.keys(state.guilds[guild.id].members).length === 2, "both members");
});

after(async () => {
  for (const browser of browsers) await browser.close();
  await preview?.stop();
  await service?.stop();
  await media?.stop();
});

test("two users hear each other; mute reaches the other side and silences; leaving is seen", async () => {
  const { alice, bob, room } = await bothIn("Болталка");

  // Each hears the other's tone, and nothing is received that was not asked for.
  await hears(bob, ALICE_HZ);
  await hears(alice, BOB_HZ);
  const members = await roomMembers(room);
  assert.deepEqual(members.map((m) => m.identity).sort(), [userId("alice"), userId("bob")].sort());
  assert.ok(members.every((m) => m.autoSubscribe === false), "the room is joined with automatic subscription off");
  assert.ok(members.every((m) => m.tracks.some((t) => t.kind === "audio" && t.name === "mic")), "each publishes its microphone");
  mkdirSync(screenshotFolder, { recursive: true });
  await bob.screenshot({ path: join(screenshotFolder, "voice-room-two-users.png") });

  // Alice mutes: Bob sees it and her tone is gone; unmuting brings it back.
  await alice.locator('button[title="Выключить микрофон"]').click();
  await occupant(bob, "Алиса").locator("svg.red").waitFor();
  await hearsNothingAt(bob, ALICE_HZ);
  await waitFor(async () => (await roomMembers(room)).find((m) => m.identity === userId("alice"))?.tracks.find((t) => t.name === "mic")?.muted, "the publication muted at the service");
  await alice.locator('button[title="Включить микрофон"]').click();
  await occupant(bob, "Алиса").locator("svg.red").waitFor({ state: "detached" });
  await hears(bob, ALICE_HZ);

  // Alice leaves: Bob's list loses her, and so does the room.
  await leave(alice);
  await occupant(bob, "Алиса").waitFor({ state: "detached" });
  await waitFor(async () => (await roomMembers(room)).length === 1, "only Bob left in the room");
  await leave(bob);
  await alice.context().close();
  await bob.context().close();
});

test("a second join while the first still connects ends in the second room only", async () => {
  const alice = await openPage(aliceBrowser, aliceToken);
  // The first channel's token answer is held back until the second join has begun.
  let releaseFirst;
  const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
  await alice.route("**/api/voice/token", async (route) => {
    if (route.request().postDataJSON().channel_id === channelId("Болталка")) await firstHeld;
    await route.continue();
  });
  await voiceRow(alice, "Болталка").click();
  await alice.locator(".voice-panel").waitFor();
  await voiceRow(alice, "Игры").click();
  await alice.locator(".voice-panel .vp-where", { hasText: "Игры" }).waitFor();
  await waitFor(async () => (await roomMembers(channelId("Игры"))).length === 1, "Alice in the second room");
  releaseFirst();
  // Give the late answer time to do harm, then look: still only the second room.
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(await roomMembers(channelId("Болталка")), []);
  assert.equal((await roomMembers(channelId("Игры"))).length, 1);
  await alice.locator(".voice-panel .vp-where", { hasText: "Игры" }).waitFor();
  assert.equal(await toast(alice).count(), 0);
  // The room left is the room joined: nothing of the abandoned join took its place.
  await leave(alice);
  await waitFor(async () => (await roomMembers(channelId("Игры"))).length === 0, "the second room left");
  await alice.context().close();
});

test("failures: a refused token, a refused microphone, a removal by the service", async () => {
  const alice = await openPage(aliceBrowser, aliceToken);

  // The token request fails: the notice, back to idle, and the microphone never asked for.
  await alice.route("**/api/voice/token", (route) => route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"нет"}' }));
  await voiceRow(alice, "Болталка").click();
  await toast(alice).filter({ hasText: SERVER_DOWN }).waitFor();
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  assert.equal(await alice.evaluate(() => window.microphoneRequests), 0);
  await alice.unroute("**/api/voice/token");

  // The microphone is refused: in the room, muted, with its notice.
  await alice.evaluate(() => (window.refuseMicrophone = true));
  await voiceRow(alice, "Болталка").click();
  await toast(alice).filter({ hasText: NO_MIC }).waitFor();
  await alice.locator(".voice-panel .vp-where", { hasText: "Болталка" }).waitFor();
  await alice.locator('button[title="Включить микрофон"]').waitFor();
  await waitFor(async () => (await roomMembers(channelId("Болталка"))).length === 1, "Alice in the room without a microphone");
  await leave(alice);
  await alice.evaluate(() => (window.refuseMicrophone = false));
  await alice.locator('button[title="Включить микрофон"]').click();

  // The service removes her: the notice, and idle.
  await joinChannel(alice, "Болталка");
  await waitFor(async () => (await roomMembers(channelId("Болталка"))).length === 1, "Alice in the room");
  await media.api("POST", "/_test/remove", { room: channelId("Болталка"), identity: userId("alice"), reason: "PARTICIPANT_REMOVED" });
  await toast(alice).filter({ hasText: DISCONNECTED }).waitFor();
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  await alice.context().close();
});

test("the camera: turned on it reaches the other user, who receives it without asking; turned off it stops", async () => {
  const { alice, bob, room } = await bothIn("Болталка");

  const camera = alice.locator('.voice-panel button[title="Камера"]');
  await camera.click();
  await alice.locator('.voice-panel button.on[title="Камера"]').waitFor();
  await occupant(bob, "Алиса").locator("svg.lucide-video").waitFor();
  const cameraTrack = async () =>
    (await roomMembers(room)).find((m) => m.identity === userId("alice"))?.tracks.find((t) => t.kind === "video");
  // Bob is a subscriber of the camera and packets flow to him.
  await waitFor(async () => (await cameraTrack())?.subscribers.find((s) => s.identity === userId("bob"))?.packets > 0, "camera packets to Bob");

  await camera.click();
  await alice.locator('.voice-panel button.on[title="Камера"]').waitFor({ state: "detached" });
  await occupant(bob, "Алиса").locator("svg.lucide-video").waitFor({ state: "detached" });
  await waitFor(async () => {
    const track = await cameraTrack();
    return track === undefined || track.muted;
  }, "the camera off at the service");
  await leave(alice);
  await leave(bob);
  await alice.context().close();
  await bob.context().close();
});

test("in the desktop shell the stream button opens the picker, which starts the host's share; the button stops it", async () => {
  const alice = await openPage(aliceBrowser, aliceToken, { desktop: true });
  await joinChannel(alice, "Болталка");
  await occupant(alice, "Алиса").waitFor();
  const streamButton = alice.locator('.voice-panel button[title="Демонстрация экрана"]');
  const picker = alice.locator(".modal.picker");
  const hostCalls = (name) => alice.evaluate((n) => window.hostCalls.filter((c) => c.name === n), name);

  // A start the host refuses: its own text, the picker closed, no share.
  await alice.evaluate(() => (window.refuseShare = true));
  await streamButton.click();
  await picker.locator(".picker-item.on", { hasText: "Весь экран" }).waitFor();
  mkdirSync(screenshotFolder, { recursive: true });
  await alice.screenshot({ path: join(screenshotFolder, "voice-room-share-picker.png") });
  await picker.getByRole("button", { name: "Начать демонстрацию" }).click();
  await toast(alice).filter({ hasText: "Источник недоступен" }).waitFor();
  await picker.waitFor({ state: "detached" });
  assert.equal(await alice.locator('.voice-panel button.on[title="Демонстрация экрана"]').count(), 0);

  // A start the host accepts: the stream token of the user's stream identity goes to the host.
  await alice.evaluate(() => (window.refuseShare = false));
  await streamButton.click();
  await picker.getByRole("button", { name: "Начать демонстрацию" }).click();
  await alice.locator('.voice-panel button.on[title="Демонстрация экрана"]').waitFor();
  const started = (await hostCalls("share_start")).at(-1).args.args;
  const claims = JSON.parse(Buffer.from(started.token.split(".")[1], "base64url").toString());
  assert.deepEqual(
    { url: started.url, source: started.source, fps: started.fps, bitrate: started.bitrate, identity: claims.sub },
    { url: media.wsUrl, source: "screen:7", fps: 30, bitrate: 5_000_000, identity: userId("alice") + ":screen" },
  );

  // Pressed again while sharing: the share stops, and the picker stays closed.
  await streamButton.click();
  await alice.locator('.voice-panel button.on[title="Демонстрация экрана"]').waitFor({ state: "detached" });
  assert.equal((await hostCalls("share_stop")).length, 1);
  assert.equal(await picker.count(), 0);
  await leave(alice);
  await alice.context().close();
});

test("a call in a conversation: both join its room and hear each other; leaving tells the service", async () => {
  const dm = await api(service.url, aliceToken, "POST", "/dms", { user_id: userId("bob") });
  const alice = await openPage(aliceBrowser, aliceToken);
  const bob = await openPage(bobBrowser, bobToken);
  for (const [page, partner] of [[alice, "Боб"], [bob, "Алиса"]]) {
    await page.locator(".guild-home").click();
    await page.locator(".dm-row", { hasText: partner }).click();
    await page.locator('button[title="Голосовой звонок"]').click();
    await page.locator(".voice-panel .vp-where", { hasText: "Звонок · " + partner }).waitFor();
  }
  await hears(bob, ALICE_HZ);
  await hears(alice, BOB_HZ);
  assert.deepEqual((await roomMembers(dm.id)).map((m) => m.identity).sort(), [userId("alice"), userId("bob")].sort());

  // Leaving the room also leaves the call; with one of two gone the call ends, and Bob with it.
  const leftCall = alice.waitForRequest((request) => request.url().endsWith(`/api/dms/${dm.id}/call/leave`));
  await leave(alice);
  await leftCall;
  await bob.locator(".voice-panel").waitFor({ state: "detached" });
  await waitFor(async () => (await roomMembers(dm.id)).length === 0, "the call's room empty");
  await alice.context().close();
  await bob.context().close();
});
