// The interface sounds in a real browser engine: each sound and ringtone is rendered through the
// Web Audio graph the program builds, offline, and the samples are examined. The page is a
// test-only entry of the front end, built by Vite and served on loopback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build, preview } from "vite";
import { launchChromium } from "./lib/chromium.mjs";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../web");
const pagesDir = join(webDir, "test-pages");
const SAMPLE_RATE = 48000;
/** Sequences start this far ahead of the context's clock. */
const LEAD_S = 0.01;
/** What the rendering adds after the last oscillator for the reverb to die away. */
const TAIL_S = 0.4;

// Seconds from a sequence's start until its last oscillator stops: the longest of note start +
// length + 0.05 s, or start + 0.15 s for the strike; for clicks, the last click + 0.1 s.
const sounds = {
  join: 0.74,
  leave: 0.74,
  userJoin: 0.63,
  userLeave: 0.63,
  mute: 0.17,
  unmute: 0.17,
  deafen: 0.52,
  undeafen: 0.52,
  message: 0.61,
  streamStart: 0.91,
  streamStop: 0.91,
  cameraOn: 0.51,
  cameraOff: 0.51,
  disconnect: 1.03,
  pttOn: 0.1,
  pttOff: 0.1,
};
const ringtones = { incoming: 2.17, outgoing: 0.97 };

const hz = (semitonesFromA4) => 440 * 2 ** (semitonesFromA4 / 12);
const note = { G3: hz(-14), A3: hz(-12), C4: hz(-9), E4: hz(-5), G4: hz(-2), B4: hz(2), D5: hz(5), E5: hz(7), A5: hz(12) };

// Which pitch dominates where (seconds from the sequence's start), against the sound's other
// pitch: rising sounds mark an arrival or a switch-on, falling ones a departure or a switch-off.
const pitchCases = [
  ["join", [[0.015, 0.06, note.E4, note.B4], [0.12, 0.2, note.B4, note.E4]]],
  ["leave", [[0.015, 0.06, note.B4, note.E4], [0.12, 0.2, note.E4, note.B4]]],
  ["userJoin", [[0.015, 0.06, note.G4, note.D5], [0.11, 0.19, note.D5, note.G4]]],
  ["userLeave", [[0.015, 0.06, note.D5, note.G4], [0.11, 0.19, note.G4, note.D5]]],
  ["deafen", [[0.015, 0.06, note.C4, note.G3], [0.1, 0.18, note.G3, note.C4]]],
  ["undeafen", [[0.015, 0.06, note.G3, note.C4], [0.1, 0.18, note.C4, note.G3]]],
  ["message", [[0.013, 0.055, note.A5, note.E5], [0.09, 0.17, note.E5, note.A5]]],
  ["streamStart", [[0.015, 0.07, note.C4, note.G4], [0.2, 0.3, note.G4, note.C4]]],
  ["streamStop", [[0.015, 0.07, note.G4, note.C4], [0.2, 0.3, note.C4, note.G4]]],
  ["cameraOn", [[0.013, 0.055, note.D5, note.A5], [0.09, 0.17, note.A5, note.D5]]],
  ["cameraOff", [[0.013, 0.055, note.A5, note.D5], [0.09, 0.17, note.D5, note.A5]]],
  ["disconnect", [[0.015, 0.08, note.E4, note.A3], [0.22, 0.32, note.A3, note.E4]]],
  ["mute", [[0.0, 0.02, 520, 360], [0.07, 0.09, 360, 520]]],
  ["unmute", [[0.0, 0.02, 360, 520], [0.07, 0.09, 520, 360]]],
  ["pttOn", [[0.0, 0.02, 640, 480]]],
  ["pttOff", [[0.0, 0.02, 480, 640]]],
];

let outDir;
let server;
let browser;
let page;

before(async () => {
  outDir = mkdtempSync(join(tmpdir(), "velmora-sound-page-"));
  const config = { configFile: false, root: pagesDir, logLevel: "silent" };
  await build({
    ...config,
    build: { outDir, emptyOutDir: true, target: "chrome102", rollupOptions: { input: join(pagesDir, "sounds.html") } },
  });
  server = await preview({ ...config, build: { outDir }, preview: { host: "127.0.0.1", port: 0, open: false } });
  const address = server.httpServer.address();
  browser = await launchChromium(["--autoplay-policy=no-user-gesture-required"]);
  page = await browser.newPage();
  // Counts the live audio contexts and the oscillators started on them.
  await page.addInitScript(() => {
    const Original = window.AudioContext;
    window.liveAudio = { contexts: [], oscillators: 0 };
    window.AudioContext = class extends Original {
      constructor(...args) {
        super(...args);
        window.liveAudio.contexts.push(this);
        const create = this.createOscillator.bind(this);
        this.createOscillator = () => {
          window.liveAudio.oscillators += 1;
          return create();
        };
      }
    };
  });
  await page.goto(`http://127.0.0.1:${address.port}/sounds.html`);
  await page.waitForFunction(() => document.title === "sounds ready");
});

after(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.httpServer.close(done) : done()));
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

/** Settings for the next renders, and a fixed reverb noise so that two renders can be compared. */
async function prepare(settings) {
  await page.evaluate((change) => {
    window.soundLab.setSettings(change);
    let seed = 12345;
    Math.random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
  }, settings);
}

/** Renders in the page and returns a summary of the samples (and the samples of channel 0). */
function render(name, { withSamples = false, pitchWindows = [] } = {}) {
  return page.evaluate(
    async ({ name, withSamples, pitchWindows, lead }) => {
      const buffer = await window.soundLab.renderSoundOffline(name);
      const data = buffer.getChannelData(0);
      let peak = 0;
      let first = -1;
      let last = -1;
      for (let i = 0; i < data.length; i++) {
        const v = Math.abs(data[i]);
        if (v > peak) peak = v;
      }
      for (let i = 0; i < data.length; i++) {
        if (Math.abs(data[i]) > peak * 1e-3) {
          if (first < 0) first = i;
          last = i;
        }
      }
      // Strength of one frequency in a Hann-windowed stretch (Goertzel).
      const power = (from, to, frequency) => {
        const start = Math.round((lead + from) * buffer.sampleRate);
        const end = Math.round((lead + to) * buffer.sampleRate);
        const w = (2 * Math.PI * frequency) / buffer.sampleRate;
        let re = 0;
        let im = 0;
        for (let i = start; i < end; i++) {
          const hann = 0.5 - 0.5 * Math.cos((2 * Math.PI * (i - start)) / (end - start - 1));
          re += data[i] * hann * Math.cos(w * i);
          im -= data[i] * hann * Math.sin(w * i);
        }
        return re * re + im * im;
      };
      return {
        length: buffer.length,
        sampleRate: buffer.sampleRate,
        channels: buffer.numberOfChannels,
        peak,
        firstS: first / buffer.sampleRate,
        lastS: last / buffer.sampleRate,
        pitch: pitchWindows.map(([from, to, expected, rival]) => [power(from, to, expected), power(from, to, rival)]),
        samples: withSamples ? Array.from(data) : undefined,
      };
    },
    { name, withSamples, pitchWindows, lead: LEAD_S },
  );
}

test("every sound and ringtone renders audibly, for its whole length, then dies away", async () => {
  await prepare({ sounds: true, soundVolume: 0.7 });
  for (const [name, durationS] of Object.entries({ ...sounds, ...ringtones })) {
    const result = await render(name);
    const expectedLength = Math.round((LEAD_S + durationS + TAIL_S) * SAMPLE_RATE);
    assert.ok(Math.abs(result.length - expectedLength) <= 1, `${name}: ${result.length} samples, not ${expectedLength}`);
    assert.equal(result.sampleRate, SAMPLE_RATE);
    assert.equal(result.channels, 2);
    assert.ok(result.peak > 0.02, `${name} is audible (peak ${result.peak})`);
    assert.ok(result.peak < 1, `${name} does not clip (peak ${result.peak})`);
    // Nothing before the scheduled start, sound right after it.
    assert.ok(result.firstS >= LEAD_S - 1e-3 && result.firstS < LEAD_S + 0.01, `${name} starts at ${result.firstS} s`);
    // The notes sound until the last one fades; the reverb is gone before the buffer ends.
    assert.ok(result.lastS > LEAD_S + durationS - 0.25, `${name} still sounds near its end (${result.lastS} s)`);
    assert.ok(result.lastS < LEAD_S + durationS + TAIL_S - 0.02, `${name} has died away (${result.lastS} s)`);
  }
});

test("rising sounds rise and falling sounds fall", async () => {
  await prepare({ sounds: true, soundVolume: 0.7 });
  for (const [name, windows] of pitchCases) {
    const { pitch } = await render(name, { pitchWindows: windows });
    pitch.forEach(([expected, rival], index) => {
      const [from, to, frequency] = windows[index];
      assert.ok(expected > 4 * rival, `${name}: ${frequency.toFixed(1)} Hz dominates ${from}-${to} s (${expected} vs ${rival})`);
    });
  }
});

test("the volume setting scales the sound; volume 0 and sounds off render silence", async () => {
  await prepare({ sounds: true, soundVolume: 0.7 });
  const full = await render("message", { withSamples: true });
  await prepare({ sounds: true, soundVolume: 0.35 });
  const half = await render("message", { withSamples: true });
  assert.equal(half.length, full.length);
  let worst = 0;
  for (let i = 0; i < full.samples.length; i++) worst = Math.max(worst, Math.abs(half.samples[i] - full.samples[i] / 2));
  assert.ok(worst < full.peak * 1e-4, `half the volume is half the signal (off by ${worst})`);

  await prepare({ sounds: true, soundVolume: 0 });
  assert.equal((await render("join")).peak, 0);
  await prepare({ sounds: false, soundVolume: 0.7 });
  assert.equal((await render("join")).peak, 0);
  assert.equal((await render("incoming")).peak, 0);
});

test("with sounds off nothing is played; on, one running context serves every sound", async () => {
  await prepare({ sounds: false, soundVolume: 0.7 });
  await page.evaluate(() => {
    window.soundLab.playSound("message");
    window.soundLab.setRingtone("incoming");
  });
  assert.deepEqual(await page.evaluate(() => [window.liveAudio.contexts.length, window.liveAudio.oscillators]), [0, 0]);

  // The ringtone keeps its place while silent: turning sounds on makes the next pass audible.
  await prepare({ sounds: true, soundVolume: 0.7 });
  await page.waitForFunction(() => window.liveAudio.oscillators > 0, null, { timeout: 5000 });
  await page.evaluate(() => window.soundLab.setRingtone(null));

  await page.evaluate(() => {
    window.soundLab.playSound("join");
    window.soundLab.playSound("mute");
  });
  const live = await page.evaluate(async () => {
    const [context] = window.liveAudio.contexts;
    for (let i = 0; i < 50 && context.state !== "running"; i++) await new Promise((r) => setTimeout(r, 20));
    return { contexts: window.liveAudio.contexts.length, state: context.state };
  });
  assert.deepEqual(live, { contexts: 1, state: "running" });

  // A name outside the table is ignored without an error.
  assert.equal(await page.evaluate(() => window.soundLab.playSound("nothing") ?? "ignored"), "ignored");
});
