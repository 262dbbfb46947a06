// The real program's microphone, through GTCRN, heard by another user of the voice channel. The
// program's fake microphone plays a voice-like sound the test writes; the user's `noise` setting
// is "gtcrn"; a LiveKit web client in Debian's Chromium, in the same room, listens to what it
// receives from the program. Media moves, so this file runs only inside a network namespace that
// holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../e2e/lib/mediaClient.mjs";
import { evaluate, launchProgram, reloadSignedIn, savePageScreenshot } from "../e2e/lib/program.mjs";
import { writeSound } from "../e2e/lib/pulseServer.mjs";
import { joinFromProgram, programMediaFlags, startProgramRoom } from "./lib/programRoom.mjs";

// A speech denoiser keeps what sounds like a voice and takes a steady sound for noise: a pure
// tone, and even a steady harmonic one, is all but removed by GTCRN. The microphone plays syllables
// instead: 0.2 s of a voiced sound whose pitch falls from 240 to 180 Hz, with falling harmonics,
// then 0.1 s of silence.
const SYLLABLE_S = 0.2;
const PAUSE_S = 0.1;
const HARMONICS = 12;
// Listened for along the fundamental's glide; far above the highest harmonic lies only the
// codec's and the denoiser's floor.
const VOICE_HZ = [190, 210, 230];
const FLOOR_HZ = 6000;
const HEARD_DB = -60;
const ABOVE_FLOOR_DB = 30;
const CHANNEL = "Болталка";

function syllables(t) {
  const within = t % (SYLLABLE_S + PAUSE_S);
  if (within > SYLLABLE_S) return 0;
  const envelope = Math.sin((Math.PI * within) / SYLLABLE_S);
  // The phase of a pitch of 240 - 300 x Hz at x seconds into the syllable.
  const phase = 2 * Math.PI * (240 * within - 150 * within * within);
  let sample = 0;
  for (let k = 1; k <= HARMONICS; k += 1) sample += Math.sin(k * phase) / k;
  return 0.15 * envelope * sample;
}

const GUILD = "Голосовой";

let room;
let display;
let program;
let client;
let clientPages;
let listenerBrowser;
let soundFolder;
const warnings = [];
const requests = [];

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"]], guildName: GUILD, channel: CHANNEL });
  clientPages = await startClientPageServer();
  listenerBrowser = await launchMediaBrowser();
  soundFolder = mkdtempSync(join(tmpdir(), "velmora-syllables-"));
  const sound = join(soundFolder, "voice.wav");
  writeSound(sound, 6, syllables);
  display = await startDisplay({ windowManager: true });
  program = await launchProgram(display, {
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS: programMediaFlags({ fakeDevices: true, audioFile: sound }),
    },
  });
  client = await program.connect();
  client.Runtime.consoleAPICalled(({ type, args }) => {
    if (type === "warning") warnings.push(args.map((arg) => arg.value ?? arg.description ?? "").join(" "));
  });
  await client.Network.enable();
  client.Network.requestWillBeSent(({ request }) => requests.push(request.url));
  // The user's settings as the settings view stores them; the page reads them as it starts.
  await evaluate(client, `localStorage.setItem("vlm.settings", JSON.stringify({ noise: "gtcrn", nsV: 2 })); true`);
  await reloadSignedIn(client, room.service.url, room.tokens.alice);
});

after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
  await listenerBrowser?.close();
  await clientPages?.stop();
  await room?.stop();
  if (soundFolder) rmSync(soundFolder, { recursive: true, force: true });
});

test("a user in Chromium hears the program's microphone through GTCRN", async (t) => {
  await joinFromProgram(client, GUILD, CHANNEL);

  const listener = await openMediaClient(listenerBrowser, clientPages.url);
  const answer = await room.voiceToken("bob");
  await callClient(listener, "join", answer.url, answer.token);

  const alice = room.userId("alice");
  const voice = (levels) => Math.max(...VOICE_HZ.map((hz) => levels[hz]));
  let levels = null;
  await waitFor(async () => {
    levels = await callClient(listener, "levelsAt", alice, "mic", [...VOICE_HZ, FLOOR_HZ]);
    return levels !== null && voice(levels) > HEARD_DB && voice(levels) - levels[FLOOR_HZ] > ABOVE_FLOOR_DB;
  }, "the program's voice at the listener", 45_000).catch((error) => {
    throw new Error(`${error.message}; levels ${JSON.stringify(levels)}; warnings ${JSON.stringify(warnings)}`);
  });
  t.diagnostic(`levels received from the program (dB): ${JSON.stringify(levels)}`);

  // The chain that carried it is GTCRN's: its module was read from the program, RNNoise's never
  // was, and no fallback was noted.
  const wasm = requests.filter((url) => url.endsWith(".wasm"));
  assert.equal(wasm.filter((url) => /\/gtcrn-[^/]*\.wasm$/.test(url)).length, 1, wasm.join(" "));
  assert.deepEqual(wasm.filter((url) => /\/rnnoise/.test(url)), [], wasm.join(" "));
  assert.deepEqual(warnings.filter((text) => /unavailable/.test(text)), []);

  await savePageScreenshot(client, "program-voice-gtcrn");
  await callClient(listener, "leave");
});
