// Browser video through the media service, as a user of the front end sends it: what a viewer
// receives of a camera and of a screen share, both published by the LiveKit web client library in
// Debian's Chromium with the front end's own options, on loopback.
//  - camera (the 720p preset, H.264, simulcast): the size and frame rate the viewer decodes 3 s
//    after publishing, and when the full 1280 × 720 first arrived; a fresh pair of pages per try;
//  - screen share (the "1080p30" preset: 1920 × 1080, 30 fps, 4.5 Mbit/s, one layer) of Chromium's
//    fake screen, whose picture moves all the time: frames decoded per second at the viewer and
//    its freezes over the measured stretch.
// Run inside a network namespace that holds only "lo" (bench/media-service video does that).
//   MEDIA_VIDEO_TRIES    camera tries (default 5)
//   MEDIA_VIDEO_SECONDS  length of the screen-share measurement (default 30)
import { readFileSync } from "node:fs";
import { cpus } from "node:os";
import type { Browser, Page } from "playwright-core";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { launchChromium, loopbackWebRtcFlags } from "../tests/e2e/lib/chromium.mjs";
import { call, openClient, roomToken, startPageServer, startService, waitFor } from "../tools/media-service/test/harness.ts";

const tries = Number(process.env.MEDIA_VIDEO_TRIES ?? 5);
const screenSeconds = Number(process.env.MEDIA_VIDEO_SECONDS ?? 30);
const SAMPLE_MS = 100;
const CAMERA_LOOK_MS = 3000;
const CAMERA_WATCH_MS = 8000;
const SCREEN_WARM_UP_MS = 3000;
const SCREEN = { width: 1920, height: 1080, fps: 30, bitrate: 4_500_000 };

type Inbound = { width: number; height: number; framesDecoded: number; freezeCount: number; freezesSeconds: number; packetsLost: number; nackCount: number; pliCount: number };
type Layer = { rid: string; width: number; height: number; fps: number; active: boolean; targetBitrate: number; limitation: string };

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values: number[]) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};
const loadAverage = () => readFileSync("/proc/loadavg", "latin1").split(" ").slice(0, 3).join(" ");
const layersText = (layers: Layer[]) =>
  layers.map((l) => `${l.rid || "-"} ${l.width}x${l.height}@${Math.round(l.fps)} ${(l.targetBitrate / 1e6).toFixed(2)} Mbit/s${l.active === false ? " off" : ""}`).join(", ") +
  ` (limited by ${layers.map((l) => l.limitation).find((reason) => reason && reason !== "none") ?? "nothing"})`;

const service = await startService(["--test-api"]);
const pages = await startPageServer();
// A browser share takes Chromium's fake screen without asking; the fake devices deliver 30 frames
// a second (20 unless told), the rate both presets ask for.
const browser: Browser = await launchChromium([
  "--use-fake-device-for-media-stream=fps=30",
  "--use-fake-ui-for-media-stream",
  "--auto-select-desktop-capture-source=Entire screen",
  ...loopbackWebRtcFlags,
  "--autoplay-policy=no-user-gesture-required",
]);

async function joined(room: string, identity: string): Promise<Page> {
  const page = await openClient(browser, pages.url);
  await call(page, "join", service.wsUrl, await roomToken(room, identity));
  return page;
}

async function closePage(page: Page): Promise<void> {
  await call(page, "leave").catch(() => undefined);
  await page.context().close();
}

/** One camera try: a fresh viewer and publisher; samples what the viewer decodes. */
async function cameraTry(index: number) {
  const room = `camera-${index}`;
  const viewer = await joined(room, "viewer");
  const publisher = await joined(room, "camera");
  try {
    await call(publisher, "publishAppCamera");
    const publishedAt = performance.now();
    const samples: { atMs: number; inbound: Inbound | null }[] = [];
    let sentAtLook: Layer[] = [];
    while (performance.now() - publishedAt < CAMERA_WATCH_MS) {
      samples.push({ atMs: performance.now() - publishedAt, inbound: await call<Inbound | null>(viewer, "inboundVideo", "camera") });
      if (sentAtLook.length === 0 && performance.now() - publishedAt >= CAMERA_LOOK_MS) sentAtLook = await call<Layer[]>(publisher, "outboundVideoLayers");
      await sleep(SAMPLE_MS);
    }
    const sampleAt = (ms: number) => samples.filter((s) => s.atMs <= ms).at(-1);
    const look = sampleAt(CAMERA_LOOK_MS);
    const secondBefore = sampleAt(CAMERA_LOOK_MS - 1000);
    const fps =
      look?.inbound && secondBefore?.inbound && look.atMs > secondBefore.atMs
        ? Math.round(((look.inbound.framesDecoded - secondBefore.inbound.framesDecoded) * 1000) / (look.atMs - secondBefore.atMs))
        : 0;
    const full = samples.find((s) => (s.inbound?.width ?? 0) >= 1280);
    return { width: look?.inbound?.width ?? 0, height: look?.inbound?.height ?? 0, fps, fullAtMs: full ? full.atMs : NaN, sent: sentAtLook };
  } finally {
    await closePage(publisher);
    await closePage(viewer);
  }
}

async function screenShare() {
  const viewer = await joined("screen", "viewer");
  const publisher = await joined("screen", "sharer");
  try {
    await call(publisher, "publishScreen", SCREEN.width, SCREEN.height, SCREEN.fps, SCREEN.bitrate);
    await waitFor(async () => ((await call<Inbound | null>(viewer, "inboundVideo", "sharer"))?.framesDecoded ?? 0) > 0, "the first decoded frame of the share");
    await sleep(SCREEN_WARM_UP_MS);
    const before = (await call<Inbound>(viewer, "inboundVideo", "sharer"))!;
    const started = performance.now();
    await sleep(screenSeconds * 1000);
    const after = (await call<Inbound>(viewer, "inboundVideo", "sharer"))!;
    const elapsed = (performance.now() - started) / 1000;
    const sent = await call<Layer[]>(publisher, "outboundVideoLayers");
    return { before, after, elapsed, sent };
  } finally {
    await closePage(publisher);
    await closePage(viewer);
  }
}

try {
  console.log(`browser video through the media service, load average at the start: ${loadAverage()} (${cpus().length} cores)`);
  console.log(`camera: the 720p preset with simulcast, ${tries} tries, each from a fresh connection`);
  const cameras = [];
  for (let i = 0; i < tries; i += 1) {
    const result = await cameraTry(i);
    cameras.push(result);
    const full = Number.isFinite(result.fullAtMs) ? `1280 wide after ${(result.fullAtMs / 1000).toFixed(1)} s` : `not 1280 wide within ${CAMERA_WATCH_MS / 1000} s`;
    console.log(`  try ${i + 1}: at 3 s received ${result.width}x${result.height} at ${result.fps} fps; ${full}; sent at 3 s: ${layersText(result.sent)}`);
  }
  const fullTimes = cameras.map((c) => c.fullAtMs);
  console.log(
    `  median at 3 s: ${median(cameras.map((c) => c.width))}x${median(cameras.map((c) => c.height))} at ${median(cameras.map((c) => c.fps))} fps; ` +
      `1280 × 720 reached in ${fullTimes.filter(Number.isFinite).length} of ${tries} tries, median ${(median(fullTimes) / 1000).toFixed(1)} s`,
  );

  console.log(`screen share: ${SCREEN.width}x${SCREEN.height} at ${SCREEN.fps} fps, ${SCREEN.bitrate / 1e6} Mbit/s, one layer, measured ${screenSeconds} s after ${SCREEN_WARM_UP_MS / 1000} s`);
  const { before, after, elapsed, sent } = await screenShare();
  const fps = (after.framesDecoded - before.framesDecoded) / elapsed;
  console.log(
    `  viewer: ${after.width}x${after.height}, ${fps.toFixed(1)} fps decoded, ${after.freezeCount - before.freezeCount} freezes lasting ` +
      `${(after.freezesSeconds - before.freezesSeconds).toFixed(1)} s in ${elapsed.toFixed(1)} s; ${after.packetsLost - before.packetsLost} packets lost, ` +
      `${after.nackCount - before.nackCount} NACKs, ${after.pliCount - before.pliCount} key-frame requests`,
  );
  console.log(`  sent at the end: ${layersText(sent)}`);
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  await browser.close();
  await pages.stop();
  await service.stop();
}
