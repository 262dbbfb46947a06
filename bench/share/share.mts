// The native screen share end to end: the real program (build/velmora) shares a 1920 × 1080
// screen, on which the clock painter shows the wall-clock time as a visual code, through the
// media service to a viewer in Debian's Chromium (the LiveKit web client library). The viewer
// reads the code from every frame it presents. Twice, one after the other: on a private X server
// (the program reads the screen itself), then in a private headless Wayland session (sway; the
// program captures through the desktop's ScreenCast portal and PipeWire). For each preset:
//  - glass to glass: from the picture on the sharer's screen to the viewer showing it (median,
//    p99), split into the part before the viewer received the frame (capture, conversion,
//    encoding, sending, forwarding) and the viewer's own part (jitter buffer, decoding, showing);
//  - frames per second the viewer showed and decoded, against the rate asked;
//  - the program's CPU while sharing (its process, from /proc/<pid>/stat), and its busiest threads,
//    beside the display server's (Xvfb, or the compositor);
// and at the end the two sessions side by side.
// Before the X11 presets, watch → first picture: the program shares a window that stands still,
// and a second viewer that subscribes to nothing by itself starts watching the share after 3 s of
// stillness, five times; each time, the time from its subscription to the first picture it shows.
// The run "capped" shares at 1080p30 and, once the share runs, holds the program's UDP path to
// 2 Mbit/s behind a router queue of 250 ms (`tc` on lo): it prints the rate the program sent,
// second by second, when that rate settled under the cap, and what the viewer saw meanwhile.
// Run inside a network namespace that holds only "lo" (bench/share/run does that).
//   SHARE_BENCH_SECONDS  length of each measurement (default 20)
//   SHARE_BENCH_STILL    set to 1 for a still picture behind the code (default: moving bars)
//   SHARE_BENCH_PRESETS  which runs, e.g. "1080p60" or "capped" (default: all)
//   SHARE_BENCH_CAP_KBIT the capped run's rate (default 2000)
//   SHARE_BENCH_SESSIONS which sessions, e.g. "wayland" (default: "x11,wayland")
//   SHARE_BENCH_WATCHES  subscriptions for watch → first picture (default 5; 0 leaves it out)
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { cpus } from "node:os";
import { join } from "node:path";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { startDisplay } from "../../tests/e2e/lib/display.mjs";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { launchProgram, evaluate, descendantProcesses, repoRoot } from "../../tests/e2e/lib/program.mjs";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { clearUdpFault, setUdpFault, udpFaultCounters, udpPortsOf } from "../../tests/e2e/lib/udpPath.mjs";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { startWaylandSession } from "../../tests/e2e/lib/waylandSession.mjs";
import { call, launchMediaBrowser, openClient, roomToken, startPageServer, startService, waitFor } from "../../tools/media-service/test/harness.ts";

const seconds = Number(process.env.SHARE_BENCH_SECONDS ?? 20);
const isStill = process.env.SHARE_BENCH_STILL === "1";
// The desktop build's presets for a native share.
const CAP_KBIT = Number(process.env.SHARE_BENCH_CAP_KBIT ?? 2000);
const CAP_QUEUE_MS = 250;
const presets: { name: string; fps: number; bitrate: number; capKbit?: number }[] = [
  { name: "1080p30", fps: 30, bitrate: 5_000_000 },
  { name: "1080p60", fps: 60, bitrate: 8_000_000 },
  { name: "capped", fps: 30, bitrate: 5_000_000, capKbit: CAP_KBIT },
].filter((preset) => (process.env.SHARE_BENCH_PRESETS ?? preset.name).split(",").includes(preset.name));
const sessions = (process.env.SHARE_BENCH_SESSIONS ?? "x11,wayland").split(",");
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
async function startPainter(program: string, env: NodeJS.ProcessEnv, args = ["--report", ...(isStill ? ["--still"] : [])]) {
  const painter = spawn(join(repoRoot, "build/bench/share", program), args, {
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
type Painter = Awaited<ReturnType<typeof startPainter>>;
type Viewer = Awaited<ReturnType<typeof openClient>>;
/** One preset's figures, for the closing comparison. */
type Figures = { session: string; preset: string; glassMedian: number; glassP99: number; shownFps: number; programCores: number; serverCores: number };

const ms = (value: number) => `${value.toFixed(1)} ms`;

/**
 * Shares `sourceId` at 1080p30 and lets a viewer that subscribes to nothing by itself watch it
 * `watches` times, each after the screen stood still for a while; the milliseconds from each
 * subscription to the first picture the viewer showed, both read on the viewer page's clock.
 */
async function watchToFirstPicture(client: unknown, sourceId: string): Promise<number[]> {
  const identity = "sharer-still";
  const watcher = await openClient(browser, pages.url);
  try {
    await call(watcher, "join", service.wsUrl, await roomToken("bench", "watcher"), { autoSubscribe: false });
    const args = { url: service.wsUrl, token: await roomToken("bench", identity), source: sourceId, fps: 30, bitrate: 5_000_000, audio: false };
    await evaluate(client, `window.__VLM_IPC__.invoke("share_start", { args: ${JSON.stringify(args)} })`);
    await waitFor(
      async () => (await call<{ identity: string; trackKind: string }[]>(watcher, "eventsOf", "trackPublished")).some((e) => e.identity === identity && e.trackKind === "video"),
      "the still share's video to be published",
    );
    const times: number[] = [];
    for (let i = 0; i < watches; i += 1) {
      await sleep(STILL_MS);
      const subscribedAt = (await watcher.evaluate(`(() => { const at = Date.now(); window.setSubscribed(${JSON.stringify(identity)}, true); return at; })()`)) as number;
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

/**
 * Shares `sourceId` once per preset to the viewer and prints what was measured. `serverPid` is
 * the display server's process (Xvfb or the compositor), named `serverName`.
 */
async function measureSession(
  session: string,
  { client, programPid, painter, viewer, sourceId, serverPid, serverName }: { client: unknown; programPid: number; painter: Painter; viewer: Viewer; sourceId: string; serverPid?: number; serverName: string },
): Promise<Figures[]> {
  const figures: Figures[] = [];
  for (const preset of presets) {
    const identity = `sharer-${session}-${preset.name}`;
    const args = {
      url: service.wsUrl,
      token: await roomToken("bench", identity),
      source: sourceId,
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
    const size = (await viewer.evaluate(`window.startReading()`)) as { width: number; height: number };
    await sleep(WARM_UP_MS);
    await viewer.evaluate(`window.stopReading()`);
    // The program's UDP sockets are the share's: it has no voice of its own here.
    const capped = preset.capKbit === undefined ? null : { kbit: preset.capKbit, ports: udpPortsOf(programPid) as number[] };

    const decodedBefore = (await call<{ video: { framesDecoded: number } }>(viewer, "inbound")).video.framesDecoded;
    const programBefore = cpuTicks(`/proc/${programPid}/stat`);
    const threadsBefore = threadTicks(programPid);
    const serverBefore = serverPid ? cpuTicks(`/proc/${serverPid}/stat`) : 0;
    const paintedBefore = painter.painted();
    await service.api("POST", "/_test/delays/reset");
    await viewer.evaluate(`window.startReading()`);
    const started = performance.now();
    const capAt = Date.now();
    // What the program sent into the capped queue, every quarter second: passed on, waiting, dropped.
    const sentSamples: { at: number; bytes: number; drops: number }[] = [];
    if (capped) {
      setUdpFault({ ports: capped.ports, rateKbit: capped.kbit, queueBytes: (capped.kbit * 1000 / 8) * (CAP_QUEUE_MS / 1000), outgoingOnly: true });
      const deadline = performance.now() + seconds * 1000;
      while (performance.now() < deadline) {
        const counters = udpFaultCounters();
        // Dropped packets counted at the size of those that passed.
        const meanSize = counters.packets > 0 ? counters.bytes / counters.packets : 1200;
        sentSamples.push({ at: performance.now() - started, bytes: counters.bytes + counters.backlog + counters.drops * meanSize, drops: counters.drops });
        await sleep(250);
      }
    } else {
      await sleep(seconds * 1000);
    }
    const { frames, unreadable } = (await viewer.evaluate(`window.stopReading()`)) as { frames: Frame[]; unreadable: number };
    const queueCounters = capped ? udpFaultCounters() : null;
    if (capped) clearUdpFault();
    const elapsed = (performance.now() - started) / 1000;
    const programTicks = cpuTicks(`/proc/${programPid}/stat`) - programBefore;
    const threadsAfter = threadTicks(programPid);
    const serverTicks = serverPid ? cpuTicks(`/proc/${serverPid}/stat`) - serverBefore : 0;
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

    console.log(`\n${session} ${preset.name} (${preset.fps} fps, ${preset.bitrate / 1e6} Mbit/s), received ${size.width}x${size.height}, measured ${elapsed.toFixed(1)} s`);
    console.log(`  glass to glass       median ${ms(percentile(glass, 0.5))}, p99 ${ms(percentile(glass, 0.99))} over ${glass.length} frames`);
    console.log(`    before the viewer  median ${ms(percentile(beforeViewer, 0.5))}, p99 ${ms(percentile(beforeViewer, 0.99))} (screen to the frame's arrival: capture, conversion, encoding, sending, forwarding)`);
    console.log(`      of which forwarding in the media service: median ${ms(forwarding.medianUs / 1000)}, p99 ${ms(forwarding.p99Us / 1000)} per packet`);
    console.log(`    in the viewer      median ${ms(percentile(viewerPart, 0.5))}, p99 ${ms(percentile(viewerPart, 0.99))} (arrival to display; decoding alone median ${ms(percentile(decode, 0.5))})`);
    console.log(
      `  frames at the viewer ${shownFps.toFixed(1)} fps shown of ${preset.fps} asked (${((100 * shownFps) / preset.fps).toFixed(1)} %), ` +
        `${(decoded / elapsed).toFixed(1)} fps decoded, ${unreadable} frames without a readable code; the painter painted ${paintedFps.toFixed(1)} fps`,
    );
    console.log(`  program CPU          ${cores(programTicks).toFixed(2)} cores (its process, every thread); ${serverName} ${cores(serverTicks).toFixed(2)} cores`);
    console.log(`  busiest threads      ${busiest.map((t) => `${t.thread} ${t.cores.toFixed(2)}`).join(", ")}`);
    if (capped && queueCounters) {
      // The rate sent over each second, and the first moment from which every second's rate stayed under the cap.
      const perSecond: number[] = [];
      for (let second = 1; second <= Math.floor(seconds); second += 1) {
        const at = (ms: number) => sentSamples.reduce((best, sample) => (Math.abs(sample.at - ms) < Math.abs(best.at - ms) ? sample : best));
        perSecond.push(((at(second * 1000).bytes - at((second - 1) * 1000).bytes) * 8) / 1e6);
      }
      const capMbit = capped.kbit / 1000;
      const lastOver = perSecond.map((rate, i) => (rate > capMbit ? i + 1 : 0)).reduce((a, b) => Math.max(a, b), 0);
      const settledRates = perSecond.slice(lastOver);
      const mean = (values: number[]) => values.reduce((a, b) => a + b, 0) / Math.max(1, values.length);
      const sinceCap = (frame: Frame) => ((frame.code - (capAt % 2 ** 32)) | 0) / 1000;
      const settledGlass = frames.filter((f) => sinceCap(f) >= lastOver).map((f) => f.glassMs);
      console.log(`  UDP path capped at ${capMbit} Mbit/s, queue ${CAP_QUEUE_MS} ms (${capped.ports.length} sockets), from the start of the measurement:`);
      console.log(`    sent per second     ${perSecond.map((rate) => rate.toFixed(2)).join(" ")} Mbit/s`);
      console.log(
        `    settled under the cap after ${lastOver} s${lastOver >= perSecond.length ? " (never)" : ""}; then ${mean(settledRates).toFixed(2)} Mbit/s on average; ` +
          `${queueCounters.drops} packets dropped by the queue of ${queueCounters.packets + queueCounters.drops}`,
      );
      console.log(`    glass to glass once settled: median ${ms(percentile(settledGlass, 0.5))}, p99 ${ms(percentile(settledGlass, 0.99))} over ${settledGlass.length} frames`);
    }
    figures.push({
      session,
      preset: preset.name,
      glassMedian: percentile(glass, 0.5),
      glassP99: percentile(glass, 0.99),
      shownFps,
      programCores: cores(programTicks),
      serverCores: cores(serverTicks),
    });
  }
  return figures;
}

/** The share on a private X server: the program reads the screen itself. */
async function x11Run(viewer: Viewer): Promise<Figures[]> {
  const display = await startDisplay();
  const program = await launchProgram(display);
  let painter: Painter | undefined;
  try {
    const client = await program.connect();
    const sources = await evaluate(client, `window.__VLM_IPC__.invoke("share_sources")`);
    const screen = sources.find((source: { kind: string }) => source.kind === "screen");
    if (!screen) throw new Error("the program lists no screen to share");
    console.log(`\nX11: share of ${screen.id} (${screen.width}x${screen.height}) on Xvfb`);
    if (watches > 0) {
      // A window painted once over the whole screen: nothing on the screen changes from then on.
      const stillPainter = await startPainter("clock_painter", display.env, ["--once"]);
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
    painter = await startPainter("clock_painter", display.env);
    const figures = await measureSession("X11", { client, programPid: program.pid, painter, viewer, sourceId: screen.id, serverPid: xServerPid(), serverName: "X server" });
    await client.close();
    return figures;
  } finally {
    painter?.process.kill("SIGTERM");
    await program.stop();
    await display.stop();
  }
}

/**
 * The share in a private Wayland session: the program, on Wayland itself, captures through the
 * desktop's ScreenCast portal; its window waits on another workspace while the painter fills the
 * output.
 */
async function waylandRun(viewer: Viewer): Promise<Figures[]> {
  const session = await startWaylandSession({ swayConf: join(repoRoot, "bench/share/sway-1080p.conf") });
  let program: Awaited<ReturnType<typeof launchProgram>> | undefined;
  let painter: Painter | undefined;
  try {
    program = await launchProgram({ env: session.env }, { env: { QT_QPA_PLATFORM: "wayland" } });
    const client = await program.connect();
    const pid = program.pid;
    await waitFor(() => session.run("swaymsg", `[pid=${pid}]`, "move container to workspace 2").code === 0, "the program's window to move away");
    painter = await startPainter("wayland_clock_painter", { ...session.env, QT_QPA_PLATFORM: "wayland" });
    const sources = await evaluate(client, `window.__VLM_IPC__.invoke("share_sources")`);
    const screen = sources.find((source: { kind: string }) => source.kind === "screen");
    if (!screen) throw new Error("the program offers no screen to share");
    console.log(`\nWayland: share of ${screen.id} ("${screen.name}", the desktop's chooser) on sway's 1920x1080 headless output`);
    const figures = await measureSession("Wayland", { client, programPid: pid, painter, viewer, sourceId: screen.id, serverPid: session.compositorPid(), serverName: "compositor" });
    await client.close();
    return figures;
  } finally {
    painter?.process.kill("SIGTERM");
    await program?.stop();
    await session.stop();
  }
}

const service = await startService(["--test-api"]);
const pages = await startPageServer();
const browser = await launchMediaBrowser();
try {
  const viewer = await openClient(browser, pages.url);
  await call(viewer, "join", service.wsUrl, await roomToken("bench", "viewer"));
  await viewer.addScriptTag({ path: join(repoRoot, "bench/share/viewer.js") });
  console.log(
    `native screen share, picture ${isStill ? "still" : "moving"} behind the code, painted at 60 Hz, ${seconds} s per preset; ` +
      `the viewer in headless Chromium`,
  );
  console.log(`load average at the start: ${readFileSync("/proc/loadavg", "latin1").split(" ").slice(0, 3).join(" ")} (${cpus().length} cores)`);
  const figures: Figures[] = [];
  if (sessions.includes("x11")) figures.push(...(await x11Run(viewer)));
  if (sessions.includes("wayland")) figures.push(...(await waylandRun(viewer)));
  console.log("\nside by side (glass to glass median / p99, frames shown, program CPU, display server CPU)");
  for (const f of figures) {
    console.log(
      `  ${f.session.padEnd(8)} ${f.preset}  ${ms(f.glassMedian)} / ${ms(f.glassP99)}, ${f.shownFps.toFixed(1)} fps, ` +
        `program ${f.programCores.toFixed(2)} cores, server ${f.serverCores.toFixed(2)} cores`,
    );
  }
} finally {
  await browser.close();
  await pages.stop();
  await service.stop();
}
