// The microphone chain inside the real program: its web engine, its custom scheme and the files
// embedded in it. The chain, in a test-only entry of the front end, runs in the program's page
// and reads the denoisers' modules and processors from the program's embedded assets.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startDisplay } from "./lib/display.mjs";
import { launchProgram, evaluate, repoRoot } from "./lib/program.mjs";
import { APP_ORIGIN as APP, buildPageModule, runPageModule } from "./lib/pageModule.mjs";

const embeddedAssets = join(repoRoot, "build/web-dist/assets");

let labSource;
let display;
let program;
let client;
const warnings = [];
const requests = [];

before(async () => {
  labSource = await buildPageModule("voice");
  display = await startDisplay();
  program = await launchProgram(display);
  client = await program.connect();
  client.Runtime.consoleAPICalled(({ type, args }) => {
    if (type === "warning") warnings.push(args.map((arg) => arg.value ?? arg.description ?? "").join(" "));
  });
  await client.Network.enable();
  client.Network.requestWillBeSent(({ request }) => requests.push(request.url));
  await runPageModule(client, labSource);
});

after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
});

test("the program embeds every file the chain reads", () => {
  const addresses = [...new Set(labSource.match(/vlm:\/\/app\/assets\/[\w.-]+/g))];
  assert.equal(addresses.length, 5, addresses.join(" "));
  for (const address of addresses) {
    const name = address.slice((APP + "assets/").length);
    assert.ok(existsSync(join(embeddedAssets, name)), `${name} is in the program's front end`);
  }
});

test("\"gtcrn\" places GTCRN itself in the program, and the microphone is heard through it", async () => {
  const chain = await evaluate(client, `window.voiceLab.buildChain({ noise: "gtcrn" })`);
  assert.deepEqual(chain, { denoiser: "gtcrn", nodes: 6, contextRate: 48000, trackKind: "audio", trackLive: true });
  assert.deepEqual(warnings.filter((text) => /unavailable/.test(text)), []);
  // The fake microphone's beeps pass the denoiser and reach the gate's meter.
  const heard = await evaluate(client, `window.voiceLab.listen(2500)`);
  assert.ok(heard.levels.length > 40, `the gate reports (${heard.levels.length} times)`);
  assert.ok(Math.max(...heard.levels) > -90, `sound reaches the gate: ${Math.max(...heard.levels)} dB`);
});

test("RNNoise runs in the program too, and each module is read from the program once", async () => {
  assert.equal(await evaluate(client, `window.voiceLab.buildChain({ noise: "rnnoise" }).then((c) => c.denoiser)`), "rnnoise");
  assert.equal(await evaluate(client, `window.voiceLab.buildChain({ noise: "gtcrn" }).then((c) => c.denoiser)`), "gtcrn");
  assert.deepEqual(warnings.filter((text) => /unavailable/.test(text)), []);
  const wasm = requests.filter((url) => url.endsWith(".wasm"));
  assert.equal(wasm.filter((url) => /\/gtcrn-/.test(url)).length, 1, wasm.join(" "));
  assert.equal(wasm.filter((url) => /\/rnnoise/.test(url)).length, 1, wasm.join(" "));
  assert.ok(wasm.every((url) => url.startsWith(APP + "assets/")), wasm.join(" "));
  const destroyed = await evaluate(client, `window.voiceLab.destroyChain()`);
  assert.deepEqual(destroyed, { microphoneStopped: true, outputStopped: true, contextState: "suspended" });
});
