// What a call leaves behind in the real program: it joins and leaves a guild's voice channel over
// and over, with Bob (a LiveKit web client in Debian's Chromium) talking there, on a private
// PulseAudio daemon whose sine source is its microphone, with a new user's settings (GTCRN). It
// prints the memory of the program's main process and of its page's renderer before the cycles,
// half way and at the end, each after the page's garbage was collected and the program had a few
// seconds of quiet, and the growth per cycle. Media moves, so this runs inside a network namespace
// that holds only "lo" (bench/voice calls).
//   VOICE_CALLS_BENCH_CYCLES  joins and leaves to measure (default 50)
//   VELMORA_PROGRAM           another build of the program, to compare
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, waitFor } from "../tests/e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../tests/e2e/lib/mediaClient.mjs";
import { evaluate, launchProgram, makeUserFolders, programPath, reloadSignedIn, rendererProcesses } from "../tests/e2e/lib/program.mjs";
import { startPulseServer, writeTone } from "../tests/e2e/lib/pulseServer.mjs";
import { clickInProgram, joinFromProgram, programMediaFlags, startProgramRoom } from "../tests/e2e-media/lib/programRoom.mjs";

const cycles = Number(process.env.VOICE_CALLS_BENCH_CYCLES ?? 50);
const WARM_UP_CYCLES = 2;
const GUILD = "Голосовой";
const CHANNEL = "Болталка";
const QUIET_MS = 5000;

/** Resident and private (clean and dirty) memory of a process, in MB. */
function memoryOf(pid) {
  const figures = {};
  for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, "latin1").split("\n")) {
    const [key, value] = line.split(/:\s+/);
    if (value?.endsWith(" kB")) figures[key] = Number(value.slice(0, -3)) / 1024;
  }
  return { rss: figures.Rss, private: figures.Private_Clean + figures.Private_Dirty };
}

/** Nanoseconds on a CPU of the process's thread named `name`, or null without one. */
function threadRunNs(pid, name) {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${tid}/comm`, "latin1").trim() !== name) continue;
      return Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "latin1").split(" ")[0]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return null;
}

/** CPU seconds a process has used so far, user and system. */
function cpuSecondsOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function sum(list) {
  return list.reduce((total, entry) => ({ rss: total.rss + entry.rss, private: total.private + entry.private }), { rss: 0, private: 0 });
}

const room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"]], guildName: GUILD, channel: CHANNEL });
const pulse = await startPulseServer({ microphoneHz: 300 });
const toneFolder = mkdtempSync(join(tmpdir(), "velmora-bench-tone-"));
writeTone(join(toneFolder, "bob.wav"), 1250, 5);
const clientPages = await startClientPageServer();
const bobBrowser = await launchMediaBrowser(join(toneFolder, "bob.wav"));
const display = await startDisplay({ windowManager: true });
const userFolders = makeUserFolders();
const program = await launchProgram(display, {
  folders: userFolders,
  env: {
    ...pulse.env,
    QTWEBENGINE_CHROMIUM_FLAGS: programMediaFlags(),
  },
});
try {
  const client = await program.connect();
  await reloadSignedIn(client, room.service.url, room.tokens.alice);
  const bob = await openMediaClient(bobBrowser, clientPages.url);
  const answer = await room.voiceToken("bob");
  await callClient(bob, "join", answer.url, answer.token);
  await callClient(bob, "publishMicrophone");
  const alice = room.userId("alice");

  const members = () => room.roomMembers();
  /** Joined, publishing, and receiving Bob's voice; then left, and gone from the room. */
  async function cycle() {
    await joinFromProgram(client, GUILD, CHANNEL);
    await waitFor(async () => {
      const present = await members();
      const publishing = present.find((m) => m.identity === alice)?.tracks.some((t) => t.kind === "audio");
      const hearing = present.some((m) => m.tracks.some((t) => t.subscribers?.some((s) => s.identity === alice && s.packets > 0)));
      return publishing && hearing;
    }, "the program in the call", 30_000);
    await sleep(1000);
    await waitFor(() => clickInProgram(client, '.voice-panel button[title="Отключиться"]'), "the leave button");
    await waitFor(async () => !(await members()).some((m) => m.identity === alice), "the program out of the room", 30_000);
    await waitFor(() => evaluate(client, `document.querySelector(".voice-panel") === null`), "the page idle");
  }

  async function measure() {
    await sleep(QUIET_MS);
    await client.HeapProfiler.collectGarbage();
    await sleep(1000);
    return { main: memoryOf(program.pid), renderer: sum(rendererProcesses(program.pid).map(memoryOf)) };
  }

  for (let i = 0; i < WARM_UP_CYCLES; i += 1) await cycle();
  const started = Date.now();
  const cpuAt = () => ({ main: cpuSecondsOf(program.pid), renderer: rendererProcesses(program.pid).reduce((total, pid) => total + cpuSecondsOf(pid), 0) });
  const cpuBefore = cpuAt();
  const trimBefore = threadRunNs(program.pid, "allocator-trim");
  const readings = [{ after: 0, ...(await measure()) }];
  for (let i = 1; i <= cycles; i += 1) {
    await cycle();
    if (i === Math.floor(cycles / 2) || i === cycles) readings.push({ after: i, ...(await measure()) });
  }

  const cpuAfter = cpuAt();
  const trimAfter = threadRunNs(program.pid, "allocator-trim");
  const first = readings[0];
  const last = readings.at(-1);
  const mb = (value) => value.toFixed(1).padStart(7);
  console.log(`${cycles} joins and leaves of a voice channel (${((Date.now() - started) / 1000).toFixed(0)} s), ${programPath}`);
  console.log(`  memory in MB after ${WARM_UP_CYCLES} warm-up cycles, resident / private:`);
  for (const reading of readings) {
    console.log(`    after ${String(reading.after).padStart(3)}: main ${mb(reading.main.rss)} / ${mb(reading.main.private)}   renderer ${mb(reading.renderer.rss)} / ${mb(reading.renderer.private)}`);
  }
  for (const name of ["main", "renderer"]) {
    const perCycle = (key) => (((last[name][key] - first[name][key]) / cycles) * 1024).toFixed(0);
    console.log(`  ${name.padEnd(8)} growth per cycle: ${perCycle("rss")} KB resident, ${perCycle("private")} KB private`);
  }
  console.log(`  CPU over the cycles: main ${(cpuAfter.main - cpuBefore.main).toFixed(1)} s, renderer ${(cpuAfter.renderer - cpuBefore.renderer).toFixed(1)} s`);
  if (trimBefore !== null && trimAfter !== null) console.log(`  of which the allocator's trimming thread: ${((trimAfter - trimBefore) / 1e6).toFixed(0)} ms`);
  console.log(`  load average: ${readFileSync("/proc/loadavg", "latin1").split(" ").slice(0, 3).join(" ")}`);
  await client.close();
} finally {
  await program.stop();
  await display.stop();
  await bobBrowser.close();
  await clientPages.stop();
  await pulse.stop();
  await room.stop();
  rmSync(toneFolder, { recursive: true, force: true });
  rmSync(userFolders.root, { recursive: true, force: true });
}
