// What the start-up, idle and bridge benchmarks share: the floor program (bench/floor, a bare Qt
// WebEngine window) started like the program, a signed-in user on the development service, and
// the figures of a process tree: CPU time, wake-ups and memory with every page counted once.
import { closeSync, cpSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { launchProgram, evaluate, descendantProcesses, makeUserFolders, repoRoot } from "../../tests/e2e/lib/program.mjs";
import { api, startDevService, waitForServiceState } from "../../tests/e2e/lib/webPage.mjs";
import { waitFor } from "../../tests/e2e/lib/display.mjs";

export const floorPath = process.env.VELMORA_FLOOR ?? join(repoRoot, "build/bench/floor/velmora_floor");

export const median = (values) => {
  const sorted = values.filter((value) => Number.isFinite(value)).sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** "412 ms (floor 298 ms, 1.38 ×)": a figure beside the floor's and their ratio. */
export function beside(label, values, floorValues, unit, digits = 0) {
  const value = median(values);
  const floor = median(floorValues);
  const ratio = floor > 0 ? (value / floor).toFixed(2) : "–";
  const measured = values.filter((entry) => Number.isFinite(entry));
  const missed = values.length - measured.length;
  return `${label}: median ${value.toFixed(digits)} ${unit} (floor ${floor.toFixed(digits)} ${unit}, ${ratio} ×; ` +
    `range ${Math.min(...measured).toFixed(digits)}–${Math.max(...measured).toFixed(digits)}` +
    (missed > 0 ? `; ${missed} runs without a figure` : "") + ")";
}

export function launchFloor(display, options = {}) {
  return launchProgram(display, { ...options, program: floorPath });
}

/** The process and every descendant, with all their threads. */
function treeThreads(pid) {
  const threads = [];
  for (const process of [pid, ...descendantProcesses(pid)]) {
    try {
      for (const task of readdirSync(`/proc/${process}/task`)) threads.push(`/proc/${process}/task/${task}`);
    } catch {
      // ended meanwhile
    }
  }
  return threads;
}

/**
 * CPU time (ms, from the scheduler's nanosecond count) and wake-ups of every thread of the tree,
 * by thread. A wake-up is a context switch: each time a thread gives up the processor (it sleeps,
 * then something wakes it) or is preempted. Compare two samples with `activityBetween`.
 */
export function treeActivity(pid) {
  const threads = new Map();
  for (const thread of treeThreads(pid)) {
    try {
      const [runNs] = readFileSync(`${thread}/schedstat`, "latin1").split(" ");
      const status = readFileSync(`${thread}/status`, "latin1");
      const wakeUps =
        Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0) +
        Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      threads.set(thread, { cpuMs: Number(runNs) / 1e6, wakeUps });
    } catch {
      // the thread ended meanwhile
    }
  }
  return threads;
}

/** What the threads did between two samples; a thread that started meanwhile counts whole. */
export function activityBetween(before, after) {
  let cpuMs = 0;
  let wakeUps = 0;
  for (const [thread, now] of after) {
    const then = before.get(thread) ?? { cpuMs: 0, wakeUps: 0 };
    cpuMs += now.cpuMs - then.cpuMs;
    wakeUps += now.wakeUps - then.wakeUps;
  }
  return { cpuMs, wakeUps };
}

/**
 * Memory of the process tree with every physical page counted once, however many of its
 * processes map it (needs the page frame numbers, which only root may read); otherwise the sum
 * of the proportional set sizes. KiB. A process that cannot be read is left out with a warning
 * that names it and why.
 */
export function treeMemoryKiB(pid) {
  const { kib, skipped } = treeMemory(pid);
  for (const { pid: left, reason } of skipped) console.warn(`memory of process ${left} not counted: ${reason}`);
  return kib;
}

/**
 * The memory of the process tree (KiB, as `treeMemoryKiB` counts it), the processes counted, and
 * those left out with the reason.
 */
export function treeMemory(pid) {
  const processes = [pid, ...descendantProcesses(pid)];
  const frames = new Set();
  const counted = [];
  const skipped = [];
  let pss = 0;
  for (const process of processes) {
    try {
      const rollup = readFileSync(`/proc/${process}/smaps_rollup`, "latin1");
      const mappings = residentMappings(readFileSync(`/proc/${process}/smaps`, "latin1"));
      // Kept apart until the whole process is read: one that ends half-way is not counted at all.
      const own = new Set();
      addFrames(process, mappings, own);
      for (const frame of own) frames.add(frame);
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      counted.push(process);
    } catch (error) {
      skipped.push({ pid: process, reason: error.code === "ENOENT" || error.code === "ESRCH" ? "it ended while being read" : String(error.message ?? error) });
    }
  }
  return { kib: frames.size > 0 ? frames.size * 4 : pss, counted, skipped };
}

/**
 * The address ranges of a process's mappings that hold resident pages, from its smaps. A
 * mapping with nothing resident is passed over: a current Chromium renderer reserves about
 * 1.3 TB of address space, nearly all of it never touched.
 */
function residentMappings(smaps) {
  const mappings = [];
  let current = null;
  for (const line of smaps.split("\n")) {
    const range = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (range) {
      current = { start: parseInt(range[1], 16), end: parseInt(range[2], 16) };
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    // [vsyscall] lies above the user space that the page map covers.
    if (rss && current && Number(rss[1]) > 0 && current.start < 0x7fffffffffff) mappings.push(current);
  }
  return mappings;
}

/** The page map is read this many pages at a time (8 bytes each). */
const PAGEMAP_CHUNK_PAGES = 65536;

function addFrames(process, mappings, frames) {
  const fd = openSync(`/proc/${process}/pagemap`, "r");
  const buffer = Buffer.alloc(PAGEMAP_CHUNK_PAGES * 8);
  try {
    for (const { start, end } of mappings) {
      for (let page = start / 4096; page < end / 4096; page += PAGEMAP_CHUNK_PAGES) {
        const pages = Math.min(PAGEMAP_CHUNK_PAGES, end / 4096 - page);
        const read = readSync(fd, buffer, 0, pages * 8, page * 8);
        for (let offset = 0; offset + 8 <= read; offset += 8) {
          const entry = buffer.readBigUInt64LE(offset);
          if ((entry >> 63n) & 1n) {
            const frame = entry & ((1n << 55n) - 1n);
            if (frame !== 0n) frames.add(frame);
          }
        }
      }
    }
  } finally {
    closeSync(fd);
  }
}

/** Milliseconds since the epoch at which the page first painted text (first contentful paint). */
export async function firstContentfulPaintAt(client) {
  let at = null;
  await waitFor(async () => {
    at = await evaluate(client, `(() => {
      const entry = performance.getEntriesByName("first-contentful-paint")[0];
      return entry ? performance.timeOrigin + entry.startTime : null;
    })()`);
    return at !== null;
  }, "the first contentful paint", 30_000);
  return at;
}

/** Milliseconds since the epoch at which the page's load event ended. */
export async function loadEndAt(client) {
  return evaluate(client, "performance.timing.loadEventEnd");
}

/**
 * Milliseconds since the epoch at which the main view (".app") first painted: the first
 * largest-contentful-paint entry whose element lies in it. Entries are kept from the page's start,
 * so it does not matter how late the benchmark looks. NaN when no such entry comes within 30 s (an
 * element painted earlier, since removed, may have been larger than any of the main view's).
 */
export async function mainViewPaintAt(client) {
  return evaluate(client, `new Promise((resolve) => {
    const timer = setTimeout(() => resolve(NaN), 30000);
    new PerformanceObserver((list, observer) => {
      for (const entry of list.getEntries()) {
        if (entry.element && entry.element.closest(".app")) {
          clearTimeout(timer);
          observer.disconnect();
          resolve(performance.timeOrigin + (entry.renderTime || entry.startTime));
          return;
        }
      }
    }).observe({ type: "largest-contentful-paint", buffered: true });
  })`);
}

/**
 * A user of the development service with one guild, a text channel and a few messages, and two
 * user folders for the program: one signed in as that user, one signed out, both pointed at the
 * service (so the sign-in screen's probe succeeds). Returns { service, signedIn, signedOut }.
 */
export async function prepareUsers(display) {
  const dataFile = join(mkdtempSync(join(tmpdir(), "velmora-bench-service-")), "state.json");
  const service = { ...(await startDevService({ dataFile })), dataFile };
  const register = async (login) => {
    const response = await fetch(service.url + "/api/auth/register", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ username: login, password: "secret-42", display_name: login }),
    });
    return (await response.json()).token;
  };
  const token = await register("alice");
  await api(service.url, token, "POST", "/guilds", { name: "Бенчмарк" });
  const guild = await waitForServiceState(service.dataFile, (state) => Object.values(state.guilds ?? {})[0], "the guild");
  const channel = await api(service.url, token, "POST", `/guilds/${guild.id}/channels`, { name: "общий", kind: "text" });
  for (let i = 1; i <= 30; i++) {
    await api(service.url, token, "POST", `/channels/${channel.id}/messages`, { content: `Сообщение номер ${i}: как дела у всех сегодня?` });
  }
  const signedOut = makeUserFolders();
  const program = await launchProgram(display, { folders: signedOut });
  const client = await program.connect();
  await evaluate(client, `localStorage.setItem("vlm.server", ${JSON.stringify(service.url)})`);
  await client.close();
  await program.stop();
  const signedIn = copyFolders(signedOut);
  const second = await launchProgram(display, { folders: signedIn });
  const secondClient = await second.connect();
  await evaluate(secondClient, `localStorage.setItem("vlm.token", ${JSON.stringify(token)})`);
  await secondClient.close();
  await second.stop();
  return { service, signedIn, signedOut };
}

function copyFolders(folders) {
  const root = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  cpSync(folders.root, root, { recursive: true });
  return { root, dataHome: join(root, "data"), runtimeDir: join(root, "runtime") };
}

