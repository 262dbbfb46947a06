// The shared sound of a screen share next to the real program: the program's own page plays a
// tone (as a call's voices do) and another application plays a second one. Shared with a screen
// (everything but the program), only the other application is heard; the program's own tree
// really holds its page's sound, so leaving it out is what keeps the call's echo away.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDisplay } from "./lib/display.mjs";
import { launchProgram, playPageTone, repoRoot } from "./lib/program.mjs";
import { startPulseServer, writeTone } from "./lib/pulseServer.mjs";

const PAGE_TONE_HZ = 440;
const OTHER_TONE_HZ = 1250;
// A quarter of full scale; taken above a tenth of that, left out below a hundredth.
const PLAYED = 0.25 * 32767;
const probePath = join(repoRoot, "build/tests/cpp/loopback_probe");

let display;
let pulse;
let program;
let other;

async function probe(mode, pid) {
  const { stdout } = await promisify(execFile)(probePath, [mode, String(pid), "3500", String(PAGE_TONE_HZ), String(OTHER_TONE_HZ)], {
    env: { ...process.env, ...pulse.env },
  });
  return JSON.parse(stdout);
}

before(async () => {
  display = await startDisplay();
  pulse = await startPulseServer();
  program = await launchProgram(display, { env: pulse.env });
  const client = await program.connect();
  assert.equal(await playPageTone(client, PAGE_TONE_HZ), "running");
  await client.close();
  const otherTone = join(pulse.folder, "other.wav");
  writeTone(otherTone, OTHER_TONE_HZ, 30);
  other = spawn("paplay", ["--latency-msec=20", otherTone], { env: { ...process.env, ...pulse.env }, stdio: "ignore" });
});

after(async () => {
  other?.kill("SIGTERM");
  await program?.stop();
  await pulse?.stop();
  await display?.stop();
});

test("a screen's sound is everything but the program: its page's tone is left out", async () => {
  const heard = await probe("exclude", program.pid);
  assert.ok(heard.blocks > 100, `blocks: ${heard.blocks}`);
  assert.ok(heard.amplitudes[OTHER_TONE_HZ] > 0.1 * PLAYED, JSON.stringify(heard));
  assert.ok(heard.amplitudes[PAGE_TONE_HZ] < 0.01 * PLAYED, JSON.stringify(heard));
});

test("the program's own tree holds its page's sound, and only that", async () => {
  const heard = await probe("include", program.pid);
  assert.ok(heard.amplitudes[PAGE_TONE_HZ] > 0.1 * PLAYED, JSON.stringify(heard));
  assert.ok(heard.amplitudes[OTHER_TONE_HZ] < 0.01 * PLAYED, JSON.stringify(heard));
});
