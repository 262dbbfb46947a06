// Starts the program N times on a private X display and prints the median time from exec to the
// page's load event, and the memory of the whole process tree (PSS, web engine included) once
// the start page has loaded.
import { readFileSync } from "node:fs";
import { startDisplay } from "../tests/e2e/lib/display.mjs";
import { launchProgram, evaluate, descendantProcesses } from "../tests/e2e/lib/program.mjs";

const runs = Number(process.argv[2] ?? 10);

function pssKilobytes(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "latin1");
    return Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const display = await startDisplay();
const loadTimes = [];
const memories = [];
try {
  for (let run = 0; run < runs; run++) {
    const startedAt = Date.now(); // wall clock, as the page's timing is
    const program = await launchProgram(display);
    const client = await program.connect();
    const loadEventEnd = await evaluate(client, "performance.timing.loadEventEnd");
    loadTimes.push(loadEventEnd - startedAt);
    // Let the engine settle after the load before measuring memory.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const tree = [program.pid, ...descendantProcesses(program.pid)];
    memories.push(tree.reduce((sum, pid) => sum + pssKilobytes(pid), 0));
    await client.close();
    await program.stop();
  }
} finally {
  await display.stop();
}

console.log(`runs: ${runs}`);
console.log(`exec to load event: median ${median(loadTimes).toFixed(0)} ms (min ${Math.min(...loadTimes)}, max ${Math.max(...loadTimes)})`);
console.log(`process tree PSS after load: median ${(median(memories) / 1024).toFixed(1)} MiB`);
