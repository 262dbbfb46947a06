// Round trip of trivial calls from the page to the host and back, in the real program on a
// private X server: the median and the 99th percentile over a few thousand sequential calls.
//   BRIDGE_BENCH_CALLS  calls per kind (default 3000)
import { startDisplay } from "../tests/e2e/lib/display.mjs";
import { launchProgram, evaluate } from "../tests/e2e/lib/program.mjs";

const calls = Number(process.env.BRIDGE_BENCH_CALLS ?? 3000);

const display = await startDisplay();
const program = await launchProgram(display);
try {
  const client = await program.connect();
  const result = await evaluate(
    client,
    `(async () => {
       const ipc = window.__VLM_IPC__;
       async function measure(name, args) {
         for (let i = 0; i < 200; i++) await ipc.invoke(name, args).catch(() => {});
         const times = [];
         for (let i = 0; i < ${calls}; i++) {
           const start = performance.now();
           await ipc.invoke(name, args).catch(() => {});
           times.push(performance.now() - start);
         }
         times.sort((a, b) => a - b);
         const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
         return { median: at(0.5), p99: at(0.99), max: times[times.length - 1] };
       }
       return {
         timerResolutionIsolated: self.crossOriginIsolated,
         notFound: await measure("bench_unknown_command"),
         pageOperation: await measure("event:emit", { event: "bench-nobody-listens" }),
       };
     })()`,
  );
  const ms = (value) => `${value.toFixed(3)} ms`;
  console.log(`bridge round trip, ${calls} sequential calls each`);
  console.log(`  unknown command (answered on the main thread):   median ${ms(result.notFound.median)}, p99 ${ms(result.notFound.p99)}, max ${ms(result.notFound.max)}`);
  console.log(`  page operation event:emit (worker, then main):    median ${ms(result.pageOperation.median)}, p99 ${ms(result.pageOperation.p99)}, max ${ms(result.pageOperation.max)}`);
  if (!result.timerResolutionIsolated) console.log("  (the page's clock is coarsened to about 0.1 ms)");
  await client.close();
} finally {
  await program.stop();
  await display.stop();
}
