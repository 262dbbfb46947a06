// Round trip of trivial calls from the page to the host and back, in the real program and in the
// floor (bench/floor) on one private X server, interleaved in rounds: the median and the 99th
// percentile over a few thousand sequential calls each.
//   BRIDGE_BENCH_CALLS  calls per kind (default 3000), split over BRIDGE_BENCH_ROUNDS rounds (5)
import { startDisplay } from "../tests/e2e/lib/display.mjs";
import { launchProgram, evaluate } from "../tests/e2e/lib/program.mjs";
import { launchFloor } from "./lib/sideBySide.mjs";

const calls = Number(process.env.BRIDGE_BENCH_CALLS ?? 3000);
const rounds = Number(process.env.BRIDGE_BENCH_ROUNDS ?? 5);
const perRound = Math.ceil(calls / rounds);

const timesOf = (client, name, args) =>
  evaluate(
    client,
    `(async () => {
       const ipc = window.__VLM_IPC__;
       const args = ${JSON.stringify(args)};
       for (let i = 0; i < 100; i++) await ipc.invoke(${JSON.stringify(name)}, args).catch(() => {});
       const times = [];
       for (let i = 0; i < ${perRound}; i++) {
         const start = performance.now();
         await ipc.invoke(${JSON.stringify(name)}, args).catch(() => {});
         times.push(performance.now() - start);
       }
       return times;
     })()`,
  );

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p99: at(0.99), max: sorted[sorted.length - 1] };
}

const display = await startDisplay();
const program = await launchProgram(display);
const floor = await launchFloor(display);
try {
  const programClient = await program.connect();
  const floorClient = await floor.connect();
  const times = { notFound: [], pageOperation: [], floor: [] };
  for (let round = 0; round < rounds; round++) {
    times.floor.push(...(await timesOf(floorClient, "bench_unknown_command")));
    times.notFound.push(...(await timesOf(programClient, "bench_unknown_command")));
    times.pageOperation.push(...(await timesOf(programClient, "event:emit", { event: "bench-nobody-listens" })));
  }
  const floorSummary = summary(times.floor);
  const ms = (value) => `${value.toFixed(3)} ms`;
  const line = (label, kind) => {
    const s = summary(times[kind]);
    return `  ${label} median ${ms(s.median)} (${(s.median / floorSummary.median).toFixed(2)} × floor), p99 ${ms(s.p99)} ` +
      `(${(s.p99 / floorSummary.p99).toFixed(2)} × floor), max ${ms(s.max)}`;
  };
  console.log(`bridge round trip, ${rounds * perRound} sequential calls each, ${rounds} interleaved rounds`);
  console.log(`  floor: web channel answering at once:              median ${ms(floorSummary.median)}, p99 ${ms(floorSummary.p99)}, max ${ms(floorSummary.max)}`);
  console.log(line("unknown command (answered on the main thread):", "notFound"));
  console.log(line("page operation event:emit (worker, then main):", "pageOperation"));
  if (!(await evaluate(programClient, "self.crossOriginIsolated"))) console.log("  (the page's clock is coarsened to about 0.1 ms)");
  await programClient.close();
  await floorClient.close();
} finally {
  await program.stop();
  await floor.stop();
  await display.stop();
}
