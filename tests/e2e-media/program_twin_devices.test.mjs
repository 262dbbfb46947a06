// Two identical headsets in the real program: a private PulseAudio daemon with default speakers
// and a desk microphone, and two headsets whose speakers and microphones carry the same
// descriptions. The program chooses the second headset for both and is in a guild's voice channel
// with Bob (a LiveKit web client in Debian's Chromium whose microphone plays a tone). Unplugged
// during the call, with another headset of the same name plugged in at its place, the chosen one
// is absent: the voices go to the default speakers and the microphone records from the desk, each
// with its notice, and neither of the other headsets takes its place, also on the page the
// program loads again when its render process dies. Started again on the same data folder with
// it plugged back, the program finds it again under the engine's new ids. What each sink plays is
// heard on its monitor; which microphone records, in the daemon's list of recording streams.
// Media moves, so this file runs only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { evaluate, launchProgram, makeUserFolders, reloadSignedIn, rendererProcesses, savePageScreenshot } from "../e2e/lib/program.mjs";
import { startPulseServer } from "../e2e/lib/pulseServer.mjs";
import { notices, plugMicrophone, plugSpeakers, recordedMicrophones, watchNotices } from "./lib/programDevices.mjs";
import {
  chooseInField,
  clickInProgram,
  joinFromProgram,
  joinWithTone,
  openSettingsTab,
  programMediaFlags,
  shownInField,
  startProgramRoom,
} from "./lib/programRoom.mjs";
import { toneOnSinks, waitForToneOnlyOn, HEARD, QUIET } from "./lib/sinkTones.mjs";

const GUILD = "Голосовой";
const CHANNEL = "Болталка";
const SPEAKERS = ["velmora_speakers", "Speakers"];
const DESK = ["velmora_desk", "Desk", 300];
// The headsets: each a sink and a microphone, all three of one model.
const HEADSETS = {
  first: { sink: ["velmora_headset_1", "Headset"], microphone: ["velmora_headset_mic_1", "Headset", 500] },
  second: { sink: ["velmora_headset_2", "Headset"], microphone: ["velmora_headset_mic_2", "Headset", 700] },
  third: { sink: ["velmora_headset_3", "Headset"], microphone: ["velmora_headset_mic_3", "Headset", 900] },
};
const SINKS = {
  speakers: SPEAKERS[0],
  first: HEADSETS.first.sink[0],
  second: HEADSETS.second.sink[0],
  third: HEADSETS.third.sink[0],
};
const BOB_HZ = 1250;
const OUTPUT_GONE = "Устройство вывода отключено — звук идёт на устройство по умолчанию";
const OUTPUT_UNAVAILABLE = "Не удалось включить выбранное устройство вывода — звук идёт на устройство по умолчанию";
const MICROPHONE_ABSENT = "Не удалось включить выбранный микрофон — звук идёт с микрофона по умолчанию";
const OUTPUT_FIELD = "Динамики / наушники";
const MICROPHONE_FIELD = "Микрофон";
// The page reads the device list every 2 s while it plays on a chosen device.
const DEVICE_CHECKS = 3 * 2000;

let room;
let pulse;
let display;
let bob;
let userFolders;
let program;
let client;
/** The ids the second headset was chosen under at the first start. */
let chosenIds;

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"]], guildName: GUILD, channel: CHANNEL });
  pulse = await startPulseServer({
    sinks: [SPEAKERS, HEADSETS.first.sink, HEADSETS.second.sink],
    sources: [DESK, HEADSETS.first.microphone, HEADSETS.second.microphone],
  });
  display = await startDisplay({ windowManager: true });
  userFolders = makeUserFolders();
  bob = await joinWithTone(room, "bob", BOB_HZ);
});

after(async () => {
  await stopProgram();
  await display?.stop();
  await bob?.stop();
  await pulse?.stop();
  await room?.stop();
  if (userFolders) rmSync(userFolders.root, { recursive: true, force: true });
});

async function startProgram() {
  program = await launchProgram(display, {
    folders: userFolders,
    env: { ...pulse.env, QTWEBENGINE_CHROMIUM_FLAGS: programMediaFlags() },
  });
  client = await program.connect();
}

async function stopProgram() {
  await client?.close();
  await program?.stop();
  client = undefined;
  program = undefined;
}

const storedSettings = () => evaluate(client, `JSON.parse(localStorage.getItem("vlm.settings"))`);

/** Waits until the program records from `microphone` alone. */
async function waitForRecordingFrom(microphone) {
  let recorded;
  // The web engine keeps a capture it stopped open a few seconds: one that had the devices named,
  // or the chain of a call left, is gone after that.
  await waitFor(async () => {
    recorded = recordedMicrophones(pulse);
    return recorded.length === 1 && recorded[0] === microphone;
  }, `the program recording from ${microphone} alone`, 30_000).catch((error) => {
    throw new Error(`${error.message}; recording from ${JSON.stringify(recorded)}`);
  });
}

async function openVoiceTab() {
  await openSettingsTab(client, "Голос и видео");
  // The settings page fades in over 0.15 s.
  await waitFor(() => evaluate(client, `document.querySelector(".settings")?.getAnimations().length === 0`), "the settings page shown");
}

async function closeSettings() {
  assert.ok(await clickInProgram(client, ".settings-close"));
  await waitFor(() => evaluate(client, `document.querySelector(".settings") === null`), "the settings closed");
}

async function leaveVoice() {
  assert.ok(await clickInProgram(client, `.voice-panel button[title="Отключиться"]`));
  await waitFor(() => evaluate(client, `document.querySelector(".voice-panel") === null`), "the program out of the voice room");
}

/** How many speakers of `label` the web engine lists now. */
const listedOutputs = (label) =>
  evaluate(
    client,
    `navigator.mediaDevices.enumerateDevices().then((list) => list.filter((d) => d.kind === "audiooutput" && d.label === ${JSON.stringify(label)}).length)`,
  );

test("first start: the second of two identical headsets chosen, the call plays on it and records from it", async (t) => {
  t.after(async () => {
    if (!chosenIds) await stopProgram();
  });
  await startProgram();
  await evaluate(client, `localStorage.setItem("vlm.settings", JSON.stringify({ noise: "off", echoCancel: false, autoGain: false, nsV: 2 })); true`);
  await reloadSignedIn(client, room.service.url, room.tokens.alice);
  await openVoiceTab();
  await waitFor(() => chooseInField(client, OUTPUT_FIELD, "Headset", 1), "two headsets' speakers listed");
  await waitFor(() => chooseInField(client, MICROPHONE_FIELD, "Headset", 1), "two headsets' microphones listed");
  const stored = await storedSettings();
  assert.deepEqual(
    [stored.deviceMarks.outputDevice, stored.deviceMarks.inputDevice],
    [
      { id: stored.outputDevice, label: "Headset", place: 1 },
      { id: stored.inputDevice, label: "Headset", place: 1 },
    ],
  );
  await closeSettings();
  await watchNotices(client);

  await joinFromProgram(client, GUILD, CHANNEL);
  await waitForToneOnlyOn(pulse, SINKS, "second", BOB_HZ, "Bob's voice");
  await waitForRecordingFrom(HEADSETS.second.microphone[0]);
  assert.deepEqual(await notices(client), []);
  chosenIds = { output: stored.outputDevice, input: stored.inputDevice };
});

/** Set once a test leaves the program running for the next one. */
let handedOn = false;

test("the chosen headset unplugged during the call, a third one plugged in: the defaults take over with their notices, no twin does", async (t) => {
  assert.ok(chosenIds, "the first start chose the second headset");
  t.after(async () => {
    if (!handedOn) await stopProgram();
  });

  plugSpeakers(pulse, HEADSETS.second.sink, false);
  await waitForToneOnlyOn(pulse, SINKS, "speakers", BOB_HZ, "Bob's voice after the headset was unplugged");
  assert.deepEqual(await notices(client), [OUTPUT_GONE]);

  // Another headset of the same model now stands where the chosen one stood among the two.
  plugSpeakers(pulse, HEADSETS.third.sink, true);
  await waitFor(async () => (await listedOutputs("Headset")) === 2, "the third headset listed");
  await sleep(DEVICE_CHECKS);
  const heard = await toneOnSinks(pulse, SINKS, BOB_HZ);
  t.diagnostic(`Bob's voice with the third headset plugged in: ${JSON.stringify(heard)}`);
  assert.ok(heard.speakers > HEARD && heard.first < QUIET && heard.third < QUIET, JSON.stringify(heard));

  // The microphone is looked for when the next call builds its chain.
  plugMicrophone(pulse, HEADSETS.second.microphone, false);
  plugMicrophone(pulse, HEADSETS.third.microphone, true);
  await leaveVoice();
  await joinFromProgram(client, GUILD, CHANNEL);
  await waitForRecordingFrom(DESK[0]);
  assert.deepEqual(await notices(client), [OUTPUT_GONE, MICROPHONE_ABSENT]);

  // The choice stays stored as it was, and shown by the name it had.
  const stored = await storedSettings();
  assert.deepEqual({ output: stored.outputDevice, input: stored.inputDevice }, chosenIds);
  await openVoiceTab();
  const output = await shownInField(client, OUTPUT_FIELD);
  const input = await shownInField(client, MICROPHONE_FIELD);
  await savePageScreenshot(client, "program-twin-devices-unplugged");
  for (const shown of [output, input]) {
    assert.equal(shown.chosen, "Headset");
    // The two headsets plugged in, and the chosen one under its remembered name.
    assert.equal(shown.options.filter((option) => option === "Headset").length, 3, JSON.stringify(shown));
  }
  handedOn = true;
});

test("the render process killed while the headset is out: the page loaded again still finds it absent", async (t) => {
  assert.ok(handedOn, "the program runs with the chosen headset unplugged");
  t.after(stopProgram);
  const [renderer] = rendererProcesses(program.pid);
  assert.ok(renderer, "the program has a render process");
  process.kill(renderer, "SIGKILL");
  await waitFor(() => !rendererProcesses(program.pid).includes(renderer), "the render process to end");
  // The DevTools session of the old renderer is gone with it: connect again.
  await client.close().catch(() => {});
  await waitFor(async () => {
    try {
      client = await program.connect();
      return await evaluate(client, `document.querySelector(".guildbar") !== null`);
    } catch {
      await client?.close().catch(() => {});
      return false;
    }
  }, "the signed-in view on a new render process", 30_000);
  await watchNotices(client);
  await joinFromProgram(client, GUILD, CHANNEL);
  await waitForToneOnlyOn(pulse, SINKS, "speakers", BOB_HZ, "Bob's voice");
  await waitForRecordingFrom(DESK[0]);
  // The call's chain and its sound output each look for their device as the join begins.
  assert.deepEqual((await notices(client)).sort(), [MICROPHONE_ABSENT, OUTPUT_UNAVAILABLE].sort());
});

test("started again with the chosen headset plugged back and the third gone: it is found under its new ids", async (t) => {
  assert.ok(chosenIds, "the first start chose the second headset");
  t.after(stopProgram);
  plugSpeakers(pulse, HEADSETS.third.sink, false);
  plugMicrophone(pulse, HEADSETS.third.microphone, false);
  plugSpeakers(pulse, HEADSETS.second.sink, true);
  plugMicrophone(pulse, HEADSETS.second.microphone, true);

  await startProgram();
  await waitFor(() => evaluate(client, `document.querySelector(".guildbar") !== null`), "the signed-in view", 30_000);
  await watchNotices(client);
  await joinFromProgram(client, GUILD, CHANNEL);
  await waitForToneOnlyOn(pulse, SINKS, "second", BOB_HZ, "Bob's voice");
  await waitForRecordingFrom(HEADSETS.second.microphone[0]);
  assert.deepEqual(await notices(client), []);
  const stored = await storedSettings();
  assert.notEqual(stored.outputDevice, chosenIds.output, "the engine gave the speakers a new id");
  assert.notEqual(stored.inputDevice, chosenIds.input, "the engine gave the microphone a new id");
});
