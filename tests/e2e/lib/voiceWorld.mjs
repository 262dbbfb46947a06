// Voice rooms in Debian's Chromium against the development service and the media service: the
// services, one browser per user whose fake microphone plays that user's tone, a guild with voice
// channels all users belong to, signed-in pages (the production page or the test page with a
// handle on the voice module), and ways to listen to what a page receives and what it plays.
// Media moves, so whoever uses this runs inside a network namespace that holds just "lo".
import assert from "node:assert/strict";
import { mkdirSync, renameSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { waitFor } from "./display.mjs";
import { repoRoot, screenshotFolder } from "./program.mjs";
import { startMediaService } from "./mediaService.mjs";
import { writeSound } from "./pulseServer.mjs";
import { api, buildWeb, readServiceState, registerAccount, startDevService, startPreview, waitForServiceState } from "./webPage.mjs";
import { temporaryFolder } from "./temporaryFolder.mjs";

export { waitFor };
export const VIEWPORT = { width: 1280, height: 800 };
/** Levels (dB) at a tone's frequency: above HEARD the tone is there, below SILENT it is not. */
export const HEARD = -60;
export const SILENT = -90;
/** The two users most tests need, with the tones their microphones play. */
export const ALICE_HZ = 440;
export const BOB_HZ = 1250;
export const ALICE_AND_BOB = [
  { login: "alice", displayName: "Алиса", hz: ALICE_HZ },
  { login: "bob", displayName: "Боб", hz: BOB_HZ },
];
export const SERVER_DOWN = "Голосовой сервер сейчас недоступен — попробуй через минуту";
const PASSWORD = "secret-42";

/** Flags of a browser whose media may only reach loopback. */
export const LOOPBACK_MEDIA_FLAGS = ["--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns"];

/**
 * Chromium with fake devices whose microphone plays a tone of `hz`, or `sound` (the sample at t
 * seconds, looped every 6 s) when given; a browser share takes the whole (fake) screen without
 * asking.
 */
export async function mediaBrowser(hz, sound = (t) => 0.25 * Math.sin(2 * Math.PI * hz * t)) {
  const folder = temporaryFolder("velmora-tone-");
  const tone = join(folder, "tone.wav");
  writeSound(tone, 6, sound);
  const browser = await launchChromium([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--auto-select-desktop-capture-source=Entire screen",
    `--use-file-for-fake-audio-capture=${tone}`,
    ...LOOPBACK_MEDIA_FLAGS,
    "--autoplay-policy=no-user-gesture-required",
  ]);
  browser.on("disconnected", () => rmSync(folder, { recursive: true, force: true }));
  return browser;
}

const testPages = join(repoRoot, "web/test-pages");

/**
 * The interface with a handle on its voice module and settings (web/test-pages/room.tsx), built
 * for the given server; the folder it lands in can be served by the preview server.
 */
async function buildRoomLab(serverUrl) {
  const { build } = await import("vite");
  const outDir = temporaryFolder("velmora-room-lab-");
  process.env.VITE_SERVER_URL = serverUrl;
  await build({
    configFile: false,
    root: testPages,
    envDir: testPages,
    logLevel: "silent",
    base: "/",
    build: { outDir, emptyOutDir: true, target: "chrome102", rollupOptions: { input: join(testPages, "room.html") } },
  });
  // Served as the start page, as the production page is.
  renameSync(join(outDir, "room.html"), join(outDir, "index.html"));
  return outDir;
}

// Runs in every page before its own scripts: keeps every received audio track, counts and keeps
// the microphone requests (refused while `refuseMicrophone` is set), and taps every audio graph's
// way to the speakers, so a test hears what the page plays after its own volume nodes: voices
// through the room's audio mix, and the interface's own sounds.
function instrumentAudio() {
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
  window.microphoneConstraints = [];
  const getUserMedia = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = (constraints) => {
    window.microphoneRequests += 1;
    window.microphoneConstraints.push(JSON.parse(JSON.stringify(constraints ?? {})));
    if (window.refuseMicrophone) return Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
    return getUserMedia(constraints);
  };
  window.outputTaps = [];
  const taps = new WeakMap();
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    const context = this.context;
    if (target === context.destination && !(context instanceof OfflineAudioContext)) {
      let tap = taps.get(context);
      if (!tap) {
        tap = context.createAnalyser();
        tap.fftSize = 8192;
        // Each look stands alone: smoothing would carry old levels from one look to the next.
        tap.smoothingTimeConstant = 0;
        taps.set(context, tap);
        window.outputTaps.push(tap);
      }
      connect.call(this, tap);
    }
    return result;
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

const LISTENING = {
  // A fresh analyser of each live received track, read once it has filled.
  received: { ms: 800, looks: 1 },
  // The taps after the page's own volumes, looked at several times so one late packet does not decide.
  played: { ms: 1000, looks: 11 },
};

/**
 * The level (dB) near each of `frequencies` in what the page receives ("received": the live audio
 * tracks of its connections) or plays ("played": every audio graph's output), the strongest over
 * every track or output. `looks` readings are spread across `ms`; the result is their median, or
 * with `strongest` their maximum (for short sounds that come and go).
 */
export function levelsAt(page, frequencies, { source = "received", strongest = false, ...timing } = {}) {
  const { ms, looks } = { ...LISTENING[source], ...timing };
  return page.evaluate(
    async ({ frequencies, source, ms, looks, strongest }) => {
      let analysers = window.outputTaps;
      let context;
      if (source === "received") {
        context = new AudioContext();
        analysers = window.receivedAudio
          .filter((t) => t.readyState === "live")
          .map((track) => {
            const analyser = context.createAnalyser();
            analyser.fftSize = 4096;
            context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
            return analyser;
          });
      }
      const readings = frequencies.map(() => []);
      for (let look = 0; look < looks; look += 1) {
        await new Promise((r) => setTimeout(r, ms / looks));
        const best = frequencies.map(() => -Infinity);
        for (const analyser of analysers) {
          const bins = new Float32Array(analyser.frequencyBinCount);
          analyser.getFloatFrequencyData(bins);
          frequencies.forEach((hz, i) => {
            const centre = Math.round((hz * analyser.fftSize) / analyser.context.sampleRate);
            for (let bin = centre - 2; bin <= centre + 2; bin += 1) best[i] = Math.max(best[i], bins[bin]);
          });
        }
        best.forEach((level, i) => readings[i].push(level));
      }
      await context?.close();
      return readings.map((levels) => {
        levels.sort((a, b) => a - b);
        return strongest ? levels.at(-1) : levels[Math.floor(levels.length / 2)];
      });
    },
    { frequencies, source, ms, looks, strongest },
  );
}

/** `levelsAt` for one frequency. */
export const levelAt = async (page, hz, options) => (await levelsAt(page, [hz], options))[0];

/**
 * Waits until the tone is heard; `options` as for `levelsAt`. A tone never heard fails with the
 * last level read and the page's live received tracks: a tone too soft, or no track to carry it.
 */
export async function hears(page, hz, options) {
  let last;
  await waitFor(async () => {
    last = await levelAt(page, hz, options);
    return last > HEARD;
  }, `a level above ${HEARD} dB at ${hz} Hz`, 30_000).catch(async (error) => {
    const tracks = await page.evaluate(() => window.receivedAudio?.filter((track) => track.readyState === "live").length).catch(() => "unknown");
    throw new Error(`${error.message}; last ${last} dB, live received audio tracks: ${tracks}`);
  });
}
/** Waits until not one look finds the tone; `options` as for `levelsAt`. */
export const hearsNothingAt = (page, hz, options) =>
  waitFor(async () => (await levelAt(page, hz, { ...options, strongest: true })) < SILENT, `silence at ${hz} Hz`, 30_000);

/**
 * Starts logging, every 25 ms, the page's received level at `hz` with the wall clock's time, which
 * every browser on this machine shares; `stopLevelLog` ends it and returns [{ at, level }].
 */
export function startLevelLog(page, hz) {
  return page.evaluate((frequency) => {
    const context = new AudioContext();
    const analysers = window.receivedAudio
      .filter((t) => t.readyState === "live")
      .map((track) => {
        const analyser = context.createAnalyser();
        analyser.fftSize = 2048;
        analyser.smoothingTimeConstant = 0;
        context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
        return analyser;
      });
    const log = [];
    const timer = setInterval(() => {
      let best = -Infinity;
      for (const analyser of analysers) {
        const bins = new Float32Array(analyser.frequencyBinCount);
        analyser.getFloatFrequencyData(bins);
        const centre = Math.round((frequency * analyser.fftSize) / context.sampleRate);
        for (let i = centre - 1; i <= centre + 1; i += 1) best = Math.max(best, bins[i]);
      }
      log.push({ at: Date.now(), level: best });
    }, 25);
    window.levelLog = { log, stop: () => (clearInterval(timer), context.close(), log) };
  }, hz);
}

export const stopLevelLog = (page) => page.evaluate(() => window.levelLog.stop());

export const voiceRow = (page, name) => page.locator(".ch-row.voice", { hasText: name });
export const occupant = (page, name) => page.locator(".voice-user", { hasText: name });
export const toast = (page) => page.locator(".toast.error");

/** Joins a voice channel from its row and waits until the room is connected. */
export async function joinChannel(page, name) {
  await voiceRow(page, name).click();
  await page.locator(".voice-panel .vp-where", { hasText: name }).waitFor();
  await waitFor(async () => !(await page.locator(".voice-panel .vp-status").textContent()).includes("Подключение"), "connected to " + name, 30_000);
}

export async function leave(page) {
  await page.locator('.voice-panel button[title="Отключиться"]').click();
  await page.locator(".voice-panel").waitFor({ state: "detached" });
}

/** Saves what the page shows as build/screenshots/<name>.png. */
export async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, name + ".png") });
}

/**
 * Starts both services and one browser per user (`users` are { login, displayName, hz }, and
 * `sound` for a microphone that plays something else than a tone: see mediaBrowser), registers
 * the users, makes a guild owned by the first with the others as members and the given voice
 * channels. `lab` serves the interface with its handle (see buildRoomLab) instead of the
 * production page. `stop()` ends all of it.
 */
export async function startVoiceWorld({ users = ALICE_AND_BOB, channels = [], guildName = "Голосовой", lab = false } = {}) {
  const media = await startMediaService(["--test-api"]);
  const people = {};
  let service;
  let preview;
  const stop = async () => {
    for (const person of Object.values(people)) await person.browser.close();
    await preview?.stop();
    await service?.stop();
    await media.stop();
  };
  try {
    const dataFile = join(temporaryFolder("velmora-voice-"), "state.json");
    service = await startDevService({ dataFile, extraArgs: ["--livekit-url", media.wsUrl] });
    preview = await startPreview(lab ? await buildRoomLab(service.url) : buildWeb(service.url));
    for (const { login, displayName, hz, sound } of users) {
      people[login] = { token: await registerAccount(service.url, { login, displayName, password: PASSWORD }), browser: await mediaBrowser(hz, sound) };
    }
    const [owner, ...others] = users.map((u) => people[u.login]);
    await api(service.url, owner.token, "POST", "/guilds", { name: guildName });
    const guild = await waitForServiceState(dataFile, (state) => Object.values(state.guilds).find((g) => g.name === guildName), "the guild");
    for (const name of channels) {
      await api(service.url, owner.token, "POST", `/guilds/${guild.id}/channels`, { name, kind: "voice" });
    }
    for (const person of others) await api(service.url, person.token, "POST", `/invites/${guild.invite_code}`);
    await waitForServiceState(dataFile, (state) => Object.keys(state.guilds[guild.id].members).length === users.length, "every member");

    return {
      media,
      service,
      guild,
      pageUrl: preview.url,
      token: (login) => people[login].token,
      browser: (login) => people[login].browser,
      userId: (login) => Object.values(readServiceState(dataFile).accounts).find((a) => a.user.username === login).user.id,
      channelId: (name) => readServiceState(dataFile).guilds[guild.id].channels.find((c) => c.name === name).id,
      /** The participants of a media room, their tracks and subscribers, as the media service counts them. */
      async roomMembers(room) {
        const rooms = await media.api("GET", "/_test/rooms");
        return rooms.find((r) => r.name === room)?.participants ?? [];
      },
      /**
       * A signed-in page of the user with the guild open. `settings` are stored before the page
       * starts; by default the microphone chain is plain, since a denoiser takes a steady tone
       * for noise. `desktop` gives the page a desktop host (fakeDesktopHost); `initScripts` run
       * in the page before its own scripts.
       */
      async openPage(login, { desktop = false, settings = {}, initScripts = [] } = {}) {
        const context = await people[login].browser.newContext({ viewport: VIEWPORT });
        context.setDefaultTimeout(20_000);
        const page = await context.newPage();
        page.on("pageerror", (error) => assert.fail("page error: " + error.message));
        await page.addInitScript(instrumentAudio);
        if (desktop) await page.addInitScript(fakeDesktopHost);
        for (const script of initScripts) await page.addInitScript(script);
        await page.goto(preview.url);
        await page.evaluate(
          ([value, stored]) => {
            localStorage.setItem("vlm.token", value);
            localStorage.setItem("vlm.settings", JSON.stringify({ noise: "off", nsV: 2, echoCancel: false, autoGain: false, ...stored }));
          },
          [people[login].token, settings],
        );
        await page.reload();
        await page.locator(".guildbar").waitFor();
        await page.locator(`.guild-icon[title="${guildName}"]`).click();
        return page;
      },
      /**
       * Alice and Bob on fresh pages (opened with the given `openPage` options), both connected
       * to the channel and seeing each other there.
       */
      async bothIn(channel, { alice: aliceOptions = {}, bob: bobOptions = {} } = {}) {
        const alice = await this.openPage("alice", aliceOptions);
        const bob = await this.openPage("bob", bobOptions);
        await joinChannel(alice, channel);
        await joinChannel(bob, channel);
        await occupant(alice, "Боб").waitFor();
        await occupant(bob, "Алиса").waitFor();
        return { alice, bob };
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** Runs an operation of the page's voice module (web/test-pages/room.tsx) with JSON arguments. */
export function voiceAction(page, name, ...args) {
  return page.evaluate(([n, a]) => window.roomLab.voiceRoom[n](...a), [name, args]);
}

/** The page's voice store, less its media tracks (which do not cross into the test). */
export function voiceState(page) {
  return page.evaluate(() => {
    const state = window.roomLab.voiceRoom.voiceStore.getState();
    const peers = Object.fromEntries(
      Object.entries(state.peers).map(([id, p]) => [id, { ...p, camera: p.camera !== null, screen: p.screen !== null }]),
    );
    return { ...state, peers, localCamera: state.localCamera !== null, localScreen: state.localScreen !== null };
  });
}

/** Changes the page's settings as a settings view does, and applies them to the live room. */
export function changeSettings(page, change, group) {
  return page.evaluate(
    async ([c, g]) => {
      window.roomLab.settingsStore.getState().set(c);
      if (g) await window.roomLab.voiceRoom.applyLiveSettings(g);
    },
    [change, group],
  );
}
