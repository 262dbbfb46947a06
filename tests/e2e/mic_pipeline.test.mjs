// The microphone chain in a real browser engine. The voice gate is rendered offline on signals
// built here, block by block (128 samples at 48000 Hz); its second output channel is fed a
// constant 1, so it carries the gate's gain sample by sample. Whole chains run on Chromium's fake
// microphone, with the denoisers' files served or withheld. The page is a test-only entry of the
// front end, built by Vite and served on loopback.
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
/** Render blocks in a second at 48000 Hz. */
const BLOCKS_PER_S = 375;
/** A 1 kHz tone of this amplitude measures about -20.8 dB in the gate's speech band. */
const LOUD = 0.1;
const LOUD_DB = -20.8;

let outDir;
let server;
let pageUrl;
let browser;
let gatePage;

before(async () => {
  outDir = mkdtempSync(join(tmpdir(), "velmora-voice-page-"));
  const config = { configFile: false, root: pagesDir, logLevel: "silent" };
  await build({
    ...config,
    build: { outDir, emptyOutDir: true, target: "chrome102", rollupOptions: { input: join(pagesDir, "voice.html") } },
  });
  server = await preview({ ...config, build: { outDir }, preview: { host: "127.0.0.1", port: 0, open: false } });
  pageUrl = `http://127.0.0.1:${server.httpServer.address().port}/voice.html`;
  browser = await launchChromium([
    "--autoplay-policy=no-user-gesture-required",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
  ]);
  gatePage = await openPage();
});

after(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.httpServer.close(done) : done()));
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

/**
 * A fresh page load (the denoisers' bytes are read once per page). `withhold` lists patterns of
 * files the server answers with 404, `corrupt` patterns of files it answers with bytes that are no
 * WebAssembly module; `requests` and `warnings` collect what the page asked for and what it wrote
 * to the console.
 */
async function openPage({ withhold = [], corrupt = [] } = {}) {
  const page = await browser.newPage();
  const requests = [];
  const warnings = [];
  page.on("request", (request) => requests.push(new URL(request.url()).pathname));
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  for (const pattern of withhold) await page.route(pattern, (route) => route.fulfill({ status: 404, body: "" }));
  for (const pattern of corrupt) {
    await page.route(pattern, (route) => route.fulfill({ status: 200, contentType: "application/wasm", body: Buffer.alloc(4096, 7) }));
  }
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.title === "voice ready");
  return Object.assign(page, { requests, warnings });
}

const renderGate = (run) => gatePage.evaluate((gateRun) => window.voiceLab.renderGate(gateRun), run);

const tone = (blocks, amplitude = LOUD) => ({ blocks, amplitude });
const noise = (blocks, amplitude) => ({ blocks, amplitude, noise: true });
const silence = (blocks) => ({ blocks });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const closeTo = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected} ± ${tolerance}`);

// Each case: the input (and parameters), then what the gate must have done with it.
const gateCases = [
  {
    name: "silence: level -100, the threshold rests at -62, the gate never opens",
    run: { segments: [silence(2 * BLOCKS_PER_S)] },
    check(r) {
      assert.deepEqual(r.opens, []);
      assert.ok(r.gain.every((g) => g === 0));
      assert.ok(r.levels.every(({ level }) => level === -100));
      assert.equal(r.levels.at(-1).thr, -62);
    },
  },
  {
    name: "after sound the meter falls 1.2 dB a block down to -100",
    run: { segments: [tone(24), silence(BLOCKS_PER_S)] },
    check(r) {
      const falling = r.levels.slice(2).map(({ level }) => level);
      const drops = falling.slice(1).map((level, i) => falling[i] - level);
      assert.ok(drops.every((drop) => drop >= 0 && drop <= 14.4 + 1e-9), `drops of at most 12 × 1.2 dB: ${drops}`);
      assert.ok(drops.some((drop) => Math.abs(drop - 14.4) < 1e-6), "a full-speed fall of 14.4 dB per report");
      assert.equal(falling.at(-1), -100);
    },
  },
  {
    name: "steady quiet noise: the threshold settles 18 dB above its floor and the gate stays closed",
    run: { segments: [noise(8 * BLOCKS_PER_S, 0.001)] },
    check(r) {
      assert.deepEqual(r.opens, []);
      const late = r.levels.slice(-40);
      const thresholds = new Set(late.map(({ thr }) => thr.toFixed(1)));
      assert.ok(thresholds.size <= 3, `a settled threshold: ${[...thresholds]}`);
      // The floor follows the quieter blocks, so it sits a little under the noise's median level.
      const margin = late.at(-1).thr - median(late.map(({ level }) => level));
      assert.ok(margin > 15 && margin < 18, `threshold ${margin} dB above the noise`);
    },
  },
  {
    name: "steady loud noise: the threshold climbs with the floor but never above -32",
    run: { segments: [noise(12 * BLOCKS_PER_S, 0.05)] },
    check(r) {
      const thresholds = r.levels.map(({ thr }) => thr);
      assert.ok(thresholds[0] < -40, `starts from the initial floor: ${thresholds[0]}`);
      assert.equal(Math.max(...thresholds), -32);
      assert.equal(thresholds.at(-1), -32);
    },
  },
  {
    name: "a click of a few blocks does not open the gate",
    // Six blocks of tone; the detector's filters ring into a seventh.
    run: { segments: [silence(100), tone(1), silence(50), tone(6), silence(100)] },
    check(r) {
      assert.deepEqual(r.opens, []);
      assert.equal(r.firstOpenSample, -1);
    },
  },
  {
    name: "a block at or under the threshold restarts the count",
    run: { segments: [silence(100), tone(6), silence(2), tone(6), silence(2), tone(6), silence(100)] },
    check(r) {
      assert.deepEqual(r.opens, []);
    },
  },
  {
    name: "speech opens the gate on its eighth block and the gain rises in 6 ms",
    run: { segments: [tone(40), silence(10)] },
    check(r) {
      assert.equal(r.firstOpenSample, 7 * 128);
      closeTo(r.gain[7], 128 / 288, 1e-6, "gain after the first open block");
      closeTo(r.gain[8], 256 / 288, 1e-6, "gain after the second");
      assert.equal(r.gain[9], 1);
      assert.deepEqual(r.opens, [true]);
    },
  },
  {
    name: "after speech the gate holds 400 ms, then fades out over 90 ms",
    run: { segments: [tone(100), silence(300)] },
    check(r) {
      // The tone's ring in the detector makes block 100 the last one over the threshold.
      const closing = r.gain.findIndex((g, block) => block > 10 && g < 1);
      assert.equal(closing, 101 + 0.4 * BLOCKS_PER_S);
      assert.ok(r.gain.slice(10, closing).every((g) => g === 1));
      for (let j = 0; j < 33; j++) closeTo(r.gain[closing + j], 1 - ((j + 1) * 128) / 4320, 1e-4, `fade block ${j}`);
      assert.equal(r.gain[closing + 33], 0);
      assert.ok(r.sound.slice(closing + 34).every((s) => s === 0));
      assert.deepEqual(r.opens, [true, false]);
    },
  },
  {
    name: "once open, a dip of less than 4 dB under the threshold keeps it open and renews the hold",
    run: {
      segments: [tone(50), tone(400, LOUD * 10 ** (-3 / 20)), tone(400, LOUD * 10 ** (-6 / 20))],
      params: { auto: 0, threshold: LOUD_DB - 1.2 },
    },
    check(r) {
      assert.ok(r.gain.slice(10, 450).every((g) => g === 1), "open through the 3 dB dip");
      // Six decibels down is more than 4 under the threshold: the hold runs out.
      assert.equal(r.gain.findIndex((g, block) => block > 10 && g < 1), 450 + 0.4 * BLOCKS_PER_S);
      assert.deepEqual(r.opens, [true, false]);
    },
  },
  {
    name: "forced open passes even a sound under the threshold and reports open in silence",
    run: { segments: [silence(50), tone(100, 0.0001)], params: { mode: 1 } },
    check(r) {
      assert.deepEqual(r.opens, [true]);
      assert.equal(r.gain[2], 1);
      closeTo(r.sound[100], 0.0001 / Math.SQRT2, 2e-6, "the quiet tone passes whole");
    },
  },
  {
    name: "forced closed silences within 90 ms and reports closed",
    run: { segments: [tone(300)], events: [{ name: "mode", block: 100, value: 2 }] },
    check(r) {
      assert.deepEqual(r.opens, [true, false]);
      assert.equal(r.gain[99], 1);
      assert.ok(r.gain[100] < 1);
      assert.equal(r.gain[100 + 33], 0);
      assert.ok(r.sound.slice(100 + 34).every((s) => s === 0));
    },
  },
  {
    name: "speech counted while forced closed opens the gate at once when voice activity returns",
    run: { segments: [tone(300)], params: { mode: 2 }, events: [{ name: "mode", block: 200, value: 0 }] },
    check(r) {
      assert.deepEqual(r.opens, [true]);
      assert.equal(r.firstOpenSample, 200 * 128);
    },
  },
  {
    name: "a manual threshold just under the speech opens the gate and is the reported threshold",
    run: { segments: [silence(100), tone(100), silence(50)], params: { auto: 0, threshold: LOUD_DB - 1 } },
    check(r) {
      assert.deepEqual(r.opens, [true]);
      assert.ok(r.levels.every(({ thr }) => Math.abs(thr - (LOUD_DB - 1)) < 1e-5));
    },
  },
  {
    name: "a manual threshold just over the speech keeps the gate closed",
    run: { segments: [silence(100), tone(100), silence(50)], params: { auto: 0, threshold: LOUD_DB + 1 } },
    check(r) {
      assert.deepEqual(r.opens, []);
    },
  },
];

for (const { name, run, check } of gateCases) {
  test(`gate: ${name}`, async () => check(await renderGate(run)));
}

test("input volume 0 silences the chain before the gate; raising it brings the microphone back", async () => {
  const page = await openPage();
  try {
    await page.evaluate(() => window.voiceLab.buildChain({ noise: "off", inputVolume: 0 }));
    const muted = await page.evaluate(() => window.voiceLab.listen(1500));
    assert.ok(muted.levels.length > 20, "the gate reports while silent");
    assert.ok(muted.levels.every((level) => level === -100), `nothing reaches the gate: ${Math.max(...muted.levels)}`);
    assert.deepEqual(muted.opens, []);

    await page.evaluate(() => window.voiceLab.setInputVolume(100));
    const heard = await page.evaluate(() => window.voiceLab.listen(2500));
    assert.ok(Math.max(...heard.levels) > -40, `the fake microphone's beeps reach the gate: ${Math.max(...heard.levels)}`);
    assert.ok(heard.opens.includes(true));
  } finally {
    await page.close();
  }
});

const GTCRN_WASM = "**/gtcrn-*.wasm";
const RNNOISE_WASMS = "**/rnnoise*.wasm";
const denoiserCases = [
  { noise: "gtcrn", withhold: [], placed: "gtcrn", warnings: [] },
  { noise: "rnnoise", withhold: [], placed: "rnnoise", warnings: [] },
  { noise: "gtcrn", withhold: [GTCRN_WASM], placed: "rnnoise", warnings: ["GTCRN unavailable, falling back to RNNoise"] },
  {
    noise: "gtcrn",
    withhold: [GTCRN_WASM, RNNOISE_WASMS],
    placed: null,
    warnings: ["GTCRN unavailable, falling back to RNNoise", "RNNoise unavailable, falling back"],
  },
  { noise: "rnnoise", withhold: [RNNOISE_WASMS], placed: null, warnings: ["RNNoise unavailable, falling back"] },
  // A module that is read but never runs on the audio thread would leave the denoiser passing
  // nothing at all: the chain must fall back, and be heard.
  { noise: "gtcrn", corrupt: [GTCRN_WASM], placed: "rnnoise", warnings: ["GTCRN unavailable, falling back to RNNoise"], heard: true },
  { noise: "browser", withhold: [], placed: null, warnings: [] },
  { noise: "off", withhold: [], placed: null, warnings: [] },
];

for (const { noise, withhold = [], corrupt = [], placed, warnings, heard = false } of denoiserCases) {
  const missing = withhold.length ? ` with ${withhold.join(", ")} missing` : "";
  const broken = corrupt.length ? ` with ${corrupt.join(", ")} broken` : "";
  test(`denoiser: "${noise}"${missing}${broken} places ${placed ?? "none"} and the chain still works`, async () => {
    const page = await openPage({ withhold, corrupt });
    try {
      const chain = await page.evaluate((change) => window.voiceLab.buildChain(change), { noise });
      assert.equal(chain.denoiser, placed);
      // Source, filter, the denoiser when placed, gain, gate, destination.
      assert.equal(chain.nodes, placed ? 6 : 5);
      assert.equal(chain.contextRate, 48000);
      assert.ok(chain.trackLive);
      const noted = page.warnings.filter((text) => /unavailable/.test(text));
      assert.equal(noted.length, warnings.length, noted.join(" | "));
      warnings.forEach((start, i) => assert.ok(noted[i].startsWith(start), noted[i]));
      if (heard) {
        const levels = (await page.evaluate(() => window.voiceLab.listen(2500))).levels;
        assert.ok(Math.max(...levels) > -40, `the fake microphone's beeps reach the gate: ${Math.max(...levels)}`);
      }
    } finally {
      await page.close();
    }
  });
}

test("each denoiser module is read once per page, a failed read is not retried, RNNoise uses its SIMD build; the chains share one context, gate and denoiser", async () => {
  const page = await openPage({ withhold: [GTCRN_WASM] });
  try {
    for (let i = 0; i < 3; i++) {
      assert.equal(await page.evaluate(() => window.voiceLab.buildChain({ noise: "gtcrn" }).then((c) => c.denoiser)), "rnnoise");
    }
    // One context for them all, and one gate and one denoiser, each chain taking up what the one
    // before set aside.
    assert.equal(await page.evaluate(() => window.voiceLab.contextCount()), 1);
    assert.equal(await page.evaluate(() => window.voiceLab.workletCount()), 2);
    const wasm = page.requests.filter((path) => path.endsWith(".wasm")).map((path) => path.replace(/-[\w-]+\.wasm$/, ".wasm"));
    assert.deepEqual(wasm.sort(), ["/assets/gtcrn.wasm", "/assets/rnnoise_simd.wasm"]);
  } finally {
    await page.close();
  }
});

test("the browser's noise suppression is asked for only in \"browser\" mode; a missing device is refused", async () => {
  const page = await openPage();
  try {
    const { asked, refused } = await page.evaluate(async () => {
      const asked = [];
      const original = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = (constraints) => {
        asked.push(constraints);
        return original(constraints);
      };
      for (const noise of ["browser", "off", "rnnoise"]) await window.voiceLab.buildChain({ noise, echoCancel: false });
      const refused = await window.voiceLab.buildChain({ noise: "off", inputDevice: "mic-2", autoGain: false }).then(
        () => null,
        (error) => error.name,
      );
      return { asked, refused };
    });
    const base = { channelCount: 1, sampleRate: 48000, echoCancellation: false, autoGainControl: true };
    assert.deepEqual(asked.slice(0, 3), [
      { audio: { ...base, noiseSuppression: true }, video: false },
      { audio: { ...base, noiseSuppression: false }, video: false },
      { audio: { ...base, noiseSuppression: false }, video: false },
    ]);
    // A chosen device is asked for exactly; no such device exists, so the chain is refused.
    assert.deepEqual(asked[3].audio.deviceId, { exact: "mic-2" });
    assert.equal(asked[3].audio.autoGainControl, false);
    assert.equal(refused, "OverconstrainedError");
  } finally {
    await page.close();
  }
});

test("destroying the last chain stops the microphone and the output and puts the page's context to sleep; the next chain wakes it", async () => {
  const page = await openPage();
  try {
    await page.evaluate(() => window.voiceLab.buildChain({ noise: "rnnoise" }));
    assert.deepEqual(await page.evaluate(() => window.voiceLab.destroyChain()), {
      microphoneStopped: true,
      outputStopped: true,
      contextState: "suspended",
    });
    await page.evaluate(() => window.voiceLab.buildChain({ noise: "off" }));
    const heard = await page.evaluate(() => window.voiceLab.listen(1500));
    assert.ok(heard.levels.length > 20, "the gate reports again");
    assert.equal(await page.evaluate(() => window.voiceLab.contextCount()), 1);
  } finally {
    await page.close();
  }
});
