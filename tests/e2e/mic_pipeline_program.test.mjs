// The microphone chain inside the real program: its web engine, its custom scheme and the files
// embedded in it. The chain module, built by Vite as a test-only entry whose file addresses are
// the program's own, is loaded into the program's page over DevTools; it then reads the
// denoisers' modules and processors from the program's embedded assets, as the program does.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { startDisplay } from "./lib/display.mjs";
import { launchProgram, evaluate, repoRoot } from "./lib/program.mjs";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../web");
const pagesDir = join(webDir, "test-pages");
const embeddedAssets = join(repoRoot, "build/web-dist/assets");
const APP = "vlm://app/";

let outDir;
let labSource;
let display;
let program;
let client;
const warnings = [];
const requests = [];

before(async () => {
  outDir = mkdtempSync(join(tmpdir(), "velmora-voice-program-"));
  await build({
    configFile: false,
    root: pagesDir,
    logLevel: "silent",
    base: APP,
    build: {
      outDir,
      emptyOutDir: true,
      target: "chrome102",
      rollupOptions: { input: join(pagesDir, "voice.html"), output: { inlineDynamicImports: true } },
    },
  });
  const [entry] = readdirSync(join(outDir, "assets")).filter((name) => /^voice-.*\.js$/.test(name));
  labSource = readFileSync(join(outDir, "assets", entry), "utf8");

  display = await startDisplay();
  program = await launchProgram(display);
  client = await program.connect();
  client.Runtime.consoleAPICalled(({ type, args }) => {
    if (type === "warning") warnings.push(args.map((arg) => arg.value ?? arg.description ?? "").join(" "));
  });
  await client.Network.enable();
  client.Network.requestWillBeSent(({ request }) => requests.push(request.url));
  // The module runs from an object URL of the page's own origin, so it is one of the page's
  // scripts; what it loads comes from the program.
  await evaluate(
    client,
    `import(URL.createObjectURL(new Blob([${JSON.stringify(labSource)}], { type: "text/javascript" })))
       .then(() => typeof window.voiceLab)`,
  );
});

after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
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
  assert.deepEqual(destroyed, { microphoneStopped: true, outputStopped: true, contextState: "closed" });
});
