// The native screen share end to end: the real program (build/velmora) on a private 1920 × 1080
// X server shares the screen, on which the clock painter shows the wall-clock time as a visual
// code, through the media service to a viewer in Debian's Chromium (the LiveKit web client
// library). The viewer reads the code from every frame it presents. For each preset:
//  - glass to glass: from the picture on the sharer's screen to the viewer showing it (median,
//    p99), split into the part before the viewer received the frame (capture, conversion,
//    encoding, sending, forwarding) and the viewer's own part (jitter buffer, decoding, showing);
//  - frames per second the viewer showed and decoded, against the rate asked;
//  - the program's CPU while sharing (its process, from /proc/<pid>/stat), and its busiest threads.
// Before the presets, watch → first picture: the program shares a window that stands still, and a
// second viewer that subscribes to nothing by itself starts watching the share after 3 s of
// stillness, five times; each time, the time from its subscription to the first picture it shows.
// Run inside a network namespace that holds only "lo" (bench/share/run does that).
//   SHARE_BENCH_SECONDS  length of each measurement (default 20)
//   SHARE_BENCH_STILL    set to 1 for a still picture behind the code (default: moving bars)
//   SHARE_BENCH_PRESETS  which presets, e.g. "1080p60" (default: all)
//   SHARE_BENCH_WATCHES  subscriptions for watch → first picture (default 5; 0 leaves it out)
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { cpus } from "node:os";
import { join } from "node:path";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { startDisplay } from "../../tests/e2e/lib/display.mjs";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { launchProgram, evaluate, descendantProcesses, repoRoot } from "../../tests/e2e/lib/program.mjs";
import { call, launchMediaBrowser, openClient, roomToken, startPageServer, startService, waitFor } from "../../tools/media-service/test/harness.ts";

const seconds = Number(process.env.SHARE_BENCH_SECONDS ?? 20);
const isStill = process.env.SHARE_BENCH_STILL === "1";
// The desktop build's presets for a native share.
const presets = [
  { name: "1080p30", fps: 30, bitrate: 5_000_000 },
  { name: "1080p60", fps: 60, bitrate: 8_000_000 },
].filter((preset) => (process.env.SHARE_BENCH_PRESETS ?? preset.name).split(",").includes(preset.name));
const watches = Number(process.env.SHARE_BENCH_WATCHES ?? 5);
const WARM_UP_MS = 3000;
const STILL_MS = 3000;
const TICKS_PER_SECOND = 100;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function percentile(values: number[], fraction: number): number {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))]!;
}

/** CPU ticks (user + system) of a process or of one of its threads, from its stat file. */
function cpuTicks(statPath: string): number {
  const stat = readFileSync(statPath, "latin1");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

/** CPU ticks of every thread of `pid`, keyed by tid, with the thread's name. */
function threadTicks(pid: number): Map<string, { name: string; ticks: number }> {
  const ticks = new Map<string, { name: string; ticks: number }>();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "latin1").trim();
      ticks.set(tid, { name, ticks: cpuTicks(`/proc/${pid}/task/${tid}/stat`) });
    } catch {
      // the thread ended meanwhile
    }
  }
  return ticks;
}

/** The painter's window over the whole screen; resolves once it paints. */
async function startPainter(env: NodeJS.ProcessEnv, args = ["--report", ...(isStill ? ["--still"] : [])]) {
  const painter = spawn(join(repoRoot, "build/bench/share/clock_painter"), args, {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  let said = "";
  painter.stdout.on("data", (chunk) => (said += chunk));
  await waitFor(() => {
    if (painter.exitCode !== null) throw new Error("the clock painter ended");
    return said.includes("painting");
  }, "the clock painter");
  return {
    process: painter,
    /** Frames painted so far, as the painter last said. */
    painted: () => {
      const counts = [...said.matchAll(/painted (\d+)/g)];
      return Number(counts.at(-1)?.[1] ?? 0);
    },
  };
}

/** The X server's process (a child of this one), for its CPU beside the program's. */
function xServerPid(): number | undefined {
  return descendantProcesses(process.pid).find((pid: number) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "latin1").trim() === "Xvfb";
    } catch {
      return false;
    }
  });
}

type Frame = { code: number; glassMs: number; receivedMs: number | null; decodeMs: number | null; presented: number; width: number; height: number };

/**
 * Shares the screen at 1080p30 and lets a viewer that subscribes to nothing by itself watch it
 * `watches` times, each after the screen stood still for a while; the milliseconds from each
 * subscription to the first picture the viewer showed, both read on the viewer page's clock.
 */
async function watchToFirstPicture(client: unknown, source: string): Promise<number[]> {
  const identity = "sharer-still";
  const watcher = await openClient(browser, pages.url);
  try {
    await call(watcher, "join", service.wsUrl, await roomToken("bench", "watcher"), { autoSubscribe: false });
    const args = { url: service.wsUrl, token: await roomToken("bench", identity), source, fps: 30, bitrate: 5_000_000, audio: false };
    await evaluate(client, `window.__VLM_IPC__.invoke("share_start", { args: ${JSON.stringify(args)} })`);
    await waitFor(
      async () => (await call<{ identity: string; trackKind: string }[]>(watcher, "eventsOf", "trackPublished")).some((e) => e.identity === identity && e.trackKind === "video"),
      "the still share's video to be published",
    );
    const times: number[] = [];
    for (let i = 0; i < watches; i += 1) {
      await sleep(STILL_MS);
      const subscribedAt = await watcher.evaluate(`(() => { const at = Date.now(); window.setSubscribed(${JSON.stringify(identity)}, true); return at; })()`) as number;
      const shownAt = await waitFor(async () => {
        const frames = await call<{ identity: string; at: number }[]>(watcher, "eventsOf", "firstFrame");
        return frames.find((f) => f.identity === identity && f.at >= subscribedAt)?.at;
      }, "the first picture after watching");
      times.push(shownAt - subscribedAt);
      const unsubscribedBefore = (await call<unknown[]>(watcher, "eventsOf", "trackUnsubscribed")).length;
      await call(watcher, "setSubscribed", identity, false);
      await waitFor(async () => (await call<unknown[]>(watcher, "eventsOf", "trackUnsubscribed")).length > unsubscribedBefore, "the end of the watching");
    }
    await evaluate(client, `window.__VLM_IPC__.invoke("share_stop")`);
    return times;
  } finally {
    await call(watcher, "leave").catch(() => undefined);
    await watcher.context().close();
  }
}

const service = await startService(["--test-api"]);
const pages = await startPageServer();
const browser = await launchMediaBrowser();
const display = await startDisplay();
const program = await launchProgram(display);
let painter: Awaited<ReturnType<typeof startPainter>> | undefined;
try {
  const client = await program.connect();
  const sources = await evaluate(client, `window.__VLM_IPC__.invoke("share_sources")`);
  const screen = sources.find((source: { kind: string }) => source.kind === "screen");
  if (!screen) throw new Error("the program lists no screen to share");
  console.log(`load average at the start: ${readFileSync("/proc/loadavg", "latin1").split(" ").slice(0, 3).join(" ")} (${cpus().length} cores)`);

  if (watches > 0) {
    // A window painted once over the whole screen: nothing on the screen changes from then on.
    const stillPainter = await startPainter(display.env, ["--once"]);
    try {
      const times = await watchToFirstPicture(client, screen.id);
      console.log(
        `watch → first picture (a still window, ${STILL_MS / 1000} s before each subscription): median ${percentile(times, 0.5).toFixed(0)} ms ` +
          `over ${times.length} subscriptions (${times.map((t) => t.toFixed(0)).join(", ")} ms)`,
      );
    } finally {
      stillPainter.process.kill("SIGTERM");
    }
  }

  painter = await startPainter(display.env);
  const xServer = xServerPid();

  const viewer = await openClient(browser, pages.url);
  await call(viewer, "join", service.wsUrl, await roomToken("bench", "viewer"));
  await viewer.addScriptTag({ path: join(repoRoot, "bench/share/viewer.js") });

  console.log(
    `share of ${screen.id} (${screen.width}x${screen.height}), picture ${isStill ? "still" : "moving"} behind the code, ` +
      `painted at 60 Hz, ${seconds} s per preset; the viewer in headless Chromium`,
  );
  for (const preset of presets) {
    const identity = `sharer-${preset.name}`;
    const args = {
      url: service.wsUrl,
      token: await roomToken("bench", identity),
      source: screen.id,
      fps: preset.fps,
      bitrate: preset.bitrate,
      audio: false,
    };
    await evaluate(client, `window.__VLM_IPC__.invoke("share_start", { args: ${JSON.stringify(args)} })`);
    await waitFor(
      async () => (await call<{ identity: string; trackKind: string }[]>(viewer, "eventsOf", "trackSubscribed")).some((e) => e.identity === identity && e.trackKind === "video"),
      `the viewer to receive the ${preset.name} share`,
    );
    await waitFor(() => viewer.evaluate(`([...document.querySelectorAll("video")].at(-1)?.videoWidth ?? 0) > 0`), "the first decoded frame");
    const size = await viewer.evaluate(`window.startReading()`);
    await sleep(WARM_UP_MS);
    await viewer.evaluate(`window.stopReading()`);

    const decodedBefore = (await call<{ video: { framesDecoded: number } }>(viewer, "inbound")).video.framesDecoded;
    const programBefore = cpuTicks(`/proc/${program.pid}/stat`);
    const threadsBefore = threadTicks(program.pid);
    const xBefore = xServer ? cpuTicks(`/proc/${xServer}/stat`) : 0;
    const paintedBefore = painter.painted();
    await service.api("POST", "/_test/delays/reset");
    await viewer.evaluate(`window.startReading()`);
    const started = performance.now();
    await sleep(seconds * 1000);
    const { frames, unreadable } = (await viewer.evaluate(`window.stopReading()`)) as { frames: Frame[]; unreadable: number };
    const elapsed = (performance.now() - started) / 1000;
    const programTicks = cpuTicks(`/proc/${program.pid}/stat`) - programBefore;
    const threadsAfter = threadTicks(program.pid);
    const xTicks = xServer ? cpuTicks(`/proc/${xServer}/stat`) - xBefore : 0;
    // Said once a second, so good to about a second over the whole stretch.
    const paintedFps = (painter.painted() - paintedBefore) / elapsed;
    const forwarding = await service.api<{ samples: number; medianUs: number; p99Us: number }>("GET", "/_test/delays");
    const decoded = (await call<{ video: { framesDecoded: number } }>(viewer, "inbound")).video.framesDecoded - decodedBefore;

    await evaluate(client, `window.__VLM_IPC__.invoke("share_stop")`);
    await waitFor(
      async () => (await call<{ identity: string }[]>(viewer, "eventsOf", "participantDisconnected")).some((e) => e.identity === identity),
      `the ${preset.name} sharer to leave`,
    );

    const distinct = new Set(frames.map((f) => f.code)).size;
    const glass = frames.map((f) => f.glassMs);
    const viewerPart = frames.flatMap((f) => (f.receivedMs === null ? [] : [f.receivedMs]));
    const beforeViewer = frames.flatMap((f) => (f.receivedMs === null ? [] : [f.glassMs - f.receivedMs]));
    const decode = frames.flatMap((f) => (f.decodeMs === null ? [] : [f.decodeMs]));
    const shownFps = distinct / elapsed;
    const cores = (ticks: number) => ticks / TICKS_PER_SECOND / elapsed;
    // Threads by name: x264's workers take the name of the encoder thread that starts them.
    const byName = new Map<string, { ticks: number; count: number }>();
    for (const [tid, { name, ticks }] of threadsAfter) {
      const entry = byName.get(name) ?? { ticks: 0, count: 0 };
      const used = ticks - (threadsBefore.get(tid)?.ticks ?? 0);
      if (used > 0) byName.set(name, { ticks: entry.ticks + used, count: entry.count + 1 });
    }
    const busiest = [...byName]
      .map(([name, { ticks, count }]) => ({ thread: count > 1 ? `${name} (${count} threads)` : name, cores: cores(ticks) }))
      .filter((t) => t.cores >= 0.01)
      .sort((a, b) => b.cores - a.cores)
      .slice(0, 6);
    const ms = (value: number) => `${value.toFixed(1)} ms`;

    console.log(`\n${preset.name} (${preset.bitrate / 1e6} Mbit/s), received ${size.width}x${size.height}, measured ${elapsed.toFixed(1)} s`);
    console.log(`  glass to glass       median ${ms(percentile(glass, 0.5))}, p99 ${ms(percentile(glass, 0.99))} over ${glass.length} frames`);
    console.log(`    before the viewer  median ${ms(percentile(beforeViewer, 0.5))}, p99 ${ms(percentile(beforeViewer, 0.99))} (screen to the frame's arrival: capture, conversion, encoding, sending, forwarding)`);
    console.log(`      of which forwarding in the media service: median ${ms(forwarding.medianUs / 1000)}, p99 ${ms(forwarding.p99Us / 1000)} per packet`);
    console.log(`    in the viewer      median ${ms(percentile(viewerPart, 0.5))}, p99 ${ms(percentile(viewerPart, 0.99))} (arrival to display; decoding alone median ${ms(percentile(decode, 0.5))})`);
    console.log(
      `  frames at the viewer ${shownFps.toFixed(1)} fps shown of ${preset.fps} asked (${((100 * shownFps) / preset.fps).toFixed(1)} %), ` +
        `${(decoded / elapsed).toFixed(1)} fps decoded, ${unreadable} frames without a readable code; the painter painted ${paintedFps.toFixed(1)} fps`,
    );
    console.log(`  program CPU          ${cores(programTicks).toFixed(2)} cores (its process, every thread); X server ${cores(xTicks).toFixed(2)} cores`);
    console.log(`  busiest threads      ${busiest.map((t) => `${t.thread} ${t.cores.toFixed(2)}`).join(", ")}`);
  }
  await client.close();
} finally {
  painter?.process.kill("SIGTERM");
  await program.stop();
  await display.stop();
  await browser.close();
  await pages.stop();
  await service.stop();
}
