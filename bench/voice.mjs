// The microphone chain in the real program on a private X server with Chromium's fake
// microphone, for each noise mode:
//  - CPU of the audio thread that runs the chain's worklets (the denoiser and the gate), as a
//    share of one core, from the kernel's per-thread run time over a steady stretch;
//  - the delay the chain adds: the chain rendered offline in the program's engine on a voice-like
//    sound, and the lag of the output's strongest correlation with the input.
//   VOICE_BENCH_SECONDS  length of each CPU measurement (default 10)
import { readFileSync, readdirSync } from "node:fs";
import { startDisplay } from "../tests/e2e/lib/display.mjs";
import { launchProgram, evaluate, descendantProcesses } from "../tests/e2e/lib/program.mjs";
import { buildPageModule, runPageModule } from "../tests/e2e/lib/pageModule.mjs";

const seconds = Number(process.env.VOICE_BENCH_SECONDS ?? 10);
const modes = ["off", "browser", "rnnoise", "gtcrn"];
const AUDIO_THREAD = /^Realtime AudioW/;

/** Nanoseconds on a CPU of every thread of the program's processes whose name matches. */
function threadTimes(rootPid, pattern) {
  const times = new Map();
  for (const pid of [rootPid, ...descendantProcesses(rootPid)]) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "latin1").trim();
        if (!pattern.test(name)) continue;
        const [runNs] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "latin1").split(" ");
        times.set(`${pid}/${tid}`, Number(runNs));
      } catch {
        // the thread ended meanwhile
      }
    }
  }
  return times;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const source = await buildPageModule("voice");
const display = await startDisplay();
const program = await launchProgram(display);
try {
  const client = await program.connect();
  await runPageModule(client, source);
  console.log(`microphone chain in the program, ${seconds} s per mode, 48000 Hz mono`);
  for (const noise of modes) {
    const chain = await evaluate(client, `window.voiceLab.buildChain({ noise: ${JSON.stringify(noise)} })`);
    await sleep(2000);
    const before = threadTimes(program.pid, AUDIO_THREAD);
    const started = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const after = threadTimes(program.pid, AUDIO_THREAD);
    const wallNs = Number(process.hrtime.bigint() - started);
    // Each new chain has its own context and so its own audio thread; only the live one runs.
    let busiest = 0;
    for (const [thread, ns] of after) busiest = Math.max(busiest, ns - (before.get(thread) ?? ns));
    const heard = await evaluate(client, `window.voiceLab.listen(300)`);
    const delay = await evaluate(client, `window.voiceLab.chainDelay(${JSON.stringify(noise)})`);
    const cpu = ((100 * busiest) / wallNs).toFixed(2);
    const addedMs = ((delay.lagSamples / 48000) * 1000).toFixed(1);
    console.log(
      `  ${noise.padEnd(8)} denoiser ${String(chain.denoiser).padEnd(8)} audio thread ${cpu.padStart(6)} % of one core` +
        `   added delay ${addedMs.padStart(5)} ms (${delay.lagSamples} samples)` +
        (heard.levels.length === 0 ? "   (the gate did not report: the context is not running)" : ""),
    );
  }
  await evaluate(client, `window.voiceLab.destroyChain()`);
  await client.close();
} finally {
  await program.stop();
  await display.stop();
}
