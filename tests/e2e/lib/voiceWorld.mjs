// Two users in real browsers with fake devices, against the development service and the media
// service: the services, a guild with voice channels both belong to, signed-in pages, and ears
// that listen to what a page receives and to what it plays. Media moves, so whoever uses this
// runs inside a network namespace that holds only "lo".
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { launchChromium } from "./chromium.mjs";
import { waitFor } from "./display.mjs";
import { startMediaService } from "./mediaService.mjs";
import { writeTone } from "./pulseServer.mjs";
import { api, buildWeb, readServiceState, registerAccount, startDevService, startPreview, waitForServiceState } from "./webPage.mjs";

export const ALICE_HZ = 440;
export const BOB_HZ = 1250;
export const VIEWPORT = { width: 1280, height: 800 };

/** Flags of a browser whose media may only reach loopback. */
export const LOOPBACK_MEDIA_FLAGS = ["--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns"];

/** Chromium with fake devices whose microphone plays `hz`; `extraArgs` are added. */
export async function mediaBrowser(hz, extraArgs = []) {
  const tone = join(mkdtempSync(join(tmpdir(), "velmora-tone-")), "tone.wav");
  writeTone(tone, hz, 5);
  return launchChromium([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${tone}`,
    ...LOOPBACK_MEDIA_FLAGS,
    "--autoplay-policy=no-user-gesture-required",
    ...extraArgs,
  ]);
}

// Runs in the page before its scripts: keeps every received audio track, counts microphone
// requests (refused while `refuseMicrophone` is set), and taps every gain that the room's sound
// mix sends to the speakers, so a test hears what the page plays after its volumes.
function listenInPage() {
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
  window.playedTaps = [];
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    if (this instanceof GainNode && target instanceof AudioDestinationNode) {
      let tap = window.playedTaps.find((t) => t.context === this.context);
      if (!tap) {
        const analyser = this.context.createAnalyser();
        analyser.fftSize = 4096;
        // Each reading stands alone: smoothing would carry old levels from one reading to the next.
        analyser.smoothingTimeConstant = 0;
        tap = { context: this.context, analyser };
        window.playedTaps.push(tap);
      }
      connect.call(this, tap.analyser);
    }
    return result;
  };
}

/**
 * The strongest level (dB) near `hz`: in every live audio track the page receives ("received"),
 * or in what its room mix plays after the volumes ("played").
 */
export function levelAt(page, hz, where = "received") {
  return page.evaluate(
    async ({ frequency, played }) => {
      let analysers;
      let context;
      if (played) {
        analysers = window.playedTaps.map((t) => t.analyser);
      } else {
        const tracks = window.receivedAudio.filter((t) => t.readyState === "live");
        context = new AudioContext();
        analysers = tracks.map((track) => {
          const analyser = context.createAnalyser();
          analyser.fftSize = 4096;
          context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
          return analyser;
        });
      }
      if (analysers.length === 0) return -Infinity;
      await new Promise((r) => setTimeout(r, 800));
      let best = -Infinity;
      for (const analyser of analysers) {
        const bins = new Float32Array(analyser.frequencyBinCount);
        analyser.getFloatFrequencyData(bins);
        const centre = Math.round((frequency * analyser.fftSize) / analyser.context.sampleRate);
        for (let i = centre - 2; i <= centre + 2; i += 1) best = Math.max(best, bins[i]);
      }
      await context?.close();
      return best;
    },
    { frequency: hz, played: where === "played" },
  );
}

export const HEARD = -60;
export const SILENT = -90;
export const hears = (page, hz, where) =>
  waitFor(async () => (await levelAt(page, hz, where)) > HEARD, `a level above ${HEARD} dB at ${hz} Hz`, 30_000);
export const hearsNothingAt = (page, hz, where) =>
  waitFor(async () => (await levelAt(page, hz, where)) < SILENT, `silence at ${hz} Hz`, 30_000);

/**
 * The development service pointed at a media service, a build of the page, and Alice and Bob,
 * members of one guild with the voice channels `channels`. `stop()` ends all of it, the browsers
 * from `mediaBrowser` handed to `keep` included.
 */
export async function startVoiceWorld({ guildName = "Голосовой", channels = ["Болталка"] } = {}) {
  const media = await startMediaService(["--test-api"]);
  const dataFile = join(mkdtempSync(join(tmpdir(), "velmora-voice-")), "state.json");
  const service = await startDevService({ dataFile, extraArgs: ["--livekit-url", media.wsUrl] });
  const preview = await startPreview(buildWeb(service.url));
  const browsers = [];
  const tokens = {
    alice: await registerAccount(service.url, { login: "alice", displayName: "Алиса", password: "secret-42" }),
    bob: await registerAccount(service.url, { login: "bob", displayName: "Боб", password: "secret-42" }),
  };
  await api(service.url, tokens.alice, "POST", "/guilds", { name: guildName });
  const guild = await waitForServiceState(dataFile, (state) => Object.values(state.guilds).find((g) => g.name === guildName), "the guild");
  for (const name of channels) {
    await api(service.url, tokens.alice, "POST", `/guilds/${guild.id}/channels`, { name, kind: "voice" });
  }
  await api(service.url, tokens.bob, "POST", `/invites/${guild.invite_code}`);
  await waitForServiceState(dataFile, (state) => Object.keys(state.guilds[guild.id].members).length === 2, "both members");

  const world = {
    media,
    service,
    preview,
    dataFile,
    guild,
    tokens,
    keep(browser) {
      browsers.push(browser);
      return browser;
    },
    userId: (login) => Object.values(readServiceState(dataFile).accounts).find((a) => a.user.username === login).user.id,
    channelId: (name) => readServiceState(dataFile).guilds[guild.id].channels.find((c) => c.name === name).id,
    async roomMembers(room) {
      const rooms = await media.api("GET", "/_test/rooms");
      return rooms.find((r) => r.name === room)?.participants ?? [];
    },
    /**
     * A signed-in page showing the guild. A steady tone would be taken for noise by a denoiser,
     * so the chain is plain. `initScripts` run in the page before its own scripts.
     */
    async openPage(browser, token, { initScripts = [] } = {}) {
      const context = await browser.newContext({ viewport: VIEWPORT });
      context.setDefaultTimeout(20_000);
      const page = await context.newPage();
      page.on("pageerror", (error) => assert.fail("page error: " + error.message));
      await page.addInitScript(listenInPage);
      for (const script of initScripts) await page.addInitScript(script);
      await page.goto(preview.url);
      await page.evaluate((value) => {
        localStorage.setItem("vlm.token", value);
        localStorage.setItem("vlm.settings", JSON.stringify({ noise: "off", nsV: 2, echoCancel: false, autoGain: false }));
      }, token);
      await page.reload();
      await page.locator(".guildbar").waitFor();
      await page.locator(`.guild-icon[title="${guild.name}"]`).click();
      return page;
    },
    async stop() {
      for (const browser of browsers) await browser.close();
      await preview?.stop();
      await service?.stop();
      await media?.stop();
    },
  };
  return world;
}

export const voiceRow = (page, name) => page.locator(".ch-row.voice", { hasText: name });
export const occupant = (page, name) => page.locator(".voice-user", { hasText: name });

/** Joins a voice channel from its row and waits until the room is connected. */
export async function joinChannel(page, name) {
  await voiceRow(page, name).click();
  await page.locator(".voice-panel .vp-where", { hasText: name }).waitFor();
  await waitFor(async () => !(await page.locator(".voice-panel .vp-status").textContent()).includes("Подключение"), "connected to " + name, 30_000);
}

export async function leaveRoom(page) {
  await page.locator('.voice-panel button[title="Отключиться"]').click();
  await page.locator(".voice-panel").waitFor({ state: "detached" });
}
