// Voice calls in Debian's Chromium against the development service and the media service: users
// whose fake microphones play their own tones, one guild with voice channels, signed-in pages
// that record every audio track they receive, and the listening helpers the tests measure with.
// Media moves, so whatever uses this runs only inside a network namespace that holds just "lo".
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { waitFor } from "./display.mjs";
import { startMediaService } from "./mediaService.mjs";
import { writeTone } from "./pulseServer.mjs";
import { api, buildWeb, readServiceState, registerAccount, startDevService, startPreview, waitForServiceState } from "./webPage.mjs";

const VIEWPORT = { width: 1280, height: 800 };
const PASSWORD = "secret-42";
/** A tone heard clearly lies above this (dB at its frequency); silence below the other. */
export const HEARD = -60;
export const SILENT = -90;

/** Chromium with fake devices whose microphones all play `hz`. */
async function mediaBrowser(hz) {
  const tone = join(mkdtempSync(join(tmpdir(), "velmora-tone-")), "tone.wav");
  writeTone(tone, hz, 5);
  return launchChromium([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${tone}`,
    "--allow-loopback-in-peer-connection",
    "--disable-features=WebRtcHideLocalIpsWithMdns",
    "--autoplay-policy=no-user-gesture-required",
  ]);
}

// Runs in the page before its own scripts: collects every received audio track, counts and keeps
// the microphone requests (refused while `refuseMicrophone` is set), and taps whatever the page
// plays into its audio contexts' outputs, so a test hears it after the page's own volume nodes.
function instrumentAudio() {
  window.receivedAudio = [];
  const NativePeerConnection = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends NativePeerConnection {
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
  window.playedTaps = [];
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (destination, ...rest) {
    if (destination instanceof AudioDestinationNode) {
      let tap = window.playedTaps.find((t) => t.context === this.context);
      if (!tap) {
        const analyser = this.context.createAnalyser();
        analyser.fftSize = 4096;
        tap = { context: this.context, analyser };
        window.playedTaps.push(tap);
      }
      connect.call(this, tap.analyser);
    }
    return connect.call(this, destination, ...rest);
  };
}

/**
 * The development service pointed at a fresh media service, a build of the page, one browser per
 * user and a guild "Голосовой" owned by the first user with the other users as members and the
 * given voice channels. `users` are { login, displayName, hz }.
 */
export async function startVoiceWorld({ users, channels }) {
  const world = { users: {}, browsers: [] };
  world.media = await startMediaService(["--test-api"]);
  world.dataFile = join(mkdtempSync(join(tmpdir(), "velmora-voice-")), "state.json");
  world.service = await startDevService({ dataFile: world.dataFile, extraArgs: ["--livekit-url", world.media.wsUrl] });
  world.preview = await startPreview(buildWeb(world.service.url));
  for (const user of users) {
    const browser = await mediaBrowser(user.hz);
    world.browsers.push(browser);
    const token = await registerAccount(world.service.url, { login: user.login, displayName: user.displayName, password: PASSWORD });
    world.users[user.login] = { ...user, browser, token };
  }
  const [owner, ...members] = users.map((user) => world.users[user.login]);
  await api(world.service.url, owner.token, "POST", "/guilds", { name: "Голосовой" });
  world.guild = await waitForServiceState(world.dataFile, (state) => Object.values(state.guilds).find((g) => g.name === "Голосовой"), "the guild");
  for (const name of channels) {
    await api(world.service.url, owner.token, "POST", `/guilds/${world.guild.id}/channels`, { name, kind: "voice" });
  }
  for (const member of members) await api(world.service.url, member.token, "POST", `/invites/${world.guild.invite_code}`);
  await waitForServiceState(world.dataFile, (state) => Object.keys(state.guilds[world.guild.id].members).length === users.length, "every member");

  world.userId = (login) => Object.values(readServiceState(world.dataFile).accounts).find((a) => a.user.username === login).user.id;
  world.channelId = (name) => readServiceState(world.dataFile).guilds[world.guild.id].channels.find((c) => c.name === name).id;
  /** The media service's view of a room's participants and their tracks. */
  world.roomMembers = async (room) => (await world.media.api("GET", "/_test/rooms")).find((r) => r.name === room)?.participants ?? [];

  /**
   * A signed-in page of `login` showing the guild. A steady tone would be taken for noise by a
   * denoiser, so the chain is plain unless `settings` say otherwise; `initScripts` run before the
   * page's own.
   */
  world.openPage = async (login, { settings = {}, initScripts = [] } = {}) => {
    const user = world.users[login];
    const context = await user.browser.newContext({ viewport: VIEWPORT });
    context.setDefaultTimeout(20_000);
    const page = await context.newPage();
    page.on("pageerror", (error) => assert.fail("page error: " + error.message));
    await page.addInitScript(instrumentAudio);
    for (const script of initScripts) await page.addInitScript(script);
    await page.goto(world.preview.url);
    await page.evaluate(
      ([token, stored]) => {
        localStorage.setItem("vlm.token", token);
        localStorage.setItem("vlm.settings", JSON.stringify(stored));
      },
      [user.token, { noise: "off", nsV: 2, echoCancel: false, autoGain: false, ...settings }],
    );
    await page.reload();
    await page.locator(".guildbar").waitFor();
    await page.locator(`.guild-icon[title="${world.guild.name}"]`).click();
    return page;
  };

  world.stop = async () => {
    for (const browser of world.browsers) await browser.close();
    await world.preview?.stop();
    await world.service?.stop();
    await world.media?.stop();
  };
  return world;
}

/** The strongest level (dB) near `hz` over every live audio track the page receives. */
export function receivedLevel(page, hz) {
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

/**
 * The level (dB) near `hz` of what the page plays, after its own volume nodes: the median of a
 * few looks spread across `spanMs` (so one late packet does not decide), strongest over every
 * audio context that plays.
 */
export function playedLevel(page, hz, spanMs = 1000) {
  return page.evaluate(
    async ([frequency, span]) => {
      const looks = 11;
      const levels = [];
      for (let look = 0; look < looks; look += 1) {
        await new Promise((r) => setTimeout(r, span / looks));
        let best = -Infinity;
        for (const { context, analyser } of window.playedTaps) {
          const bins = new Float32Array(analyser.frequencyBinCount);
          analyser.getFloatFrequencyData(bins);
          const centre = Math.round((frequency * analyser.fftSize) / context.sampleRate);
          for (let i = centre - 2; i <= centre + 2; i += 1) best = Math.max(best, bins[i]);
        }
        levels.push(best);
      }
      return levels.sort((a, b) => a - b)[Math.floor(looks / 2)];
    },
    [hz, spanMs],
  );
}

export const hears = (page, hz) => waitFor(async () => (await receivedLevel(page, hz)) > HEARD, `a level above ${HEARD} dB at ${hz} Hz`, 30_000);
export const hearsNothingAt = (page, hz) => waitFor(async () => (await receivedLevel(page, hz)) < SILENT, `silence at ${hz} Hz`, 30_000);

export const voiceRow = (page, name) => page.locator(".ch-row.voice", { hasText: name });
export const occupant = (page, name) => page.locator(".voice-user", { hasText: name });
export const errorToast = (page) => page.locator(".toast.error");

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
