// The microphone and speakers chosen in the real program, across restarts on one data folder: a
// private PulseAudio daemon with two sinks and two microphones of distinct descriptions, the
// program choosing the second of each and then started again, each start under other device ids
// from its web engine, in a guild's voice channel with Bob (a LiveKit web client in Debian's
// Chromium whose microphone plays a tone). What each sink plays is heard on its monitor; which
// microphone the program records from, in the daemon's list of recording streams. Media moves, so
// this file runs only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { evaluate, launchProgram, makeUserFolders, reloadSignedIn, savePageScreenshot } from "../e2e/lib/program.mjs";
import { startPulseServer } from "../e2e/lib/pulseServer.mjs";
import { notices, plugMicrophone, recordedMicrophones, watchNotices } from "./lib/programDevices.mjs";
import { chooseInField, joinFromProgram, joinWithTone, openSettingsTab, programMediaFlags, shownInField, startProgramRoom } from "./lib/programRoom.mjs";
import { waitForToneOnlyOn } from "./lib/sinkTones.mjs";

const GUILD = "Голосовой";
const CHANNEL = "Болталка";
const SPEAKERS = ["velmora_speakers", "Speakers"];
const HEADPHONES = ["velmora_headphones", "Headphones"];
const DESK = ["velmora_desk", "Desk", 300];
const HEADSET = ["velmora_headset", "Headset", 500];
const BOB_HZ = 1250;
const OUTPUT_UNAVAILABLE = "Не удалось включить выбранное устройство вывода — звук идёт на устройство по умолчанию";
const MICROPHONE_ABSENT = "Не удалось включить выбранный микрофон — звук идёт с микрофона по умолчанию";
const OUTPUT_FIELD = "Динамики / наушники";
const MICROPHONE_FIELD = "Микрофон";

let room;
let pulse;
let display;
let bob;
let userFolders;
/** The running program and its page. */
let program;
let client;

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"]], guildName: GUILD, channel: CHANNEL });
  pulse = await startPulseServer({ sinks: [SPEAKERS, HEADPHONES], sources: [DESK, HEADSET] });
  display = await startDisplay({ windowManager: true });
  userFolders = makeUserFolders();
  bob = await joinWithTone(room, "bob", BOB_HZ);

  // The first start: signed in, the second sink and the second microphone chosen in the voice tab.
  await startProgram();
  await evaluate(client, `localStorage.setItem("vlm.settings", JSON.stringify({ noise: "off", echoCancel: false, autoGain: false, nsV: 2 })); true`);
  await reloadSignedIn(client, room.service.url, room.tokens.alice);
  await openVoiceTab();
  await waitFor(() => chooseInField(client, OUTPUT_FIELD, HEADPHONES[1]), "the headphones listed by name");
  await waitFor(() => chooseInField(client, MICROPHONE_FIELD, HEADSET[1]), "the headset listed by name");
  await waitFor(async () => {
    const stored = await storedSettings();
    return stored.outputDevice !== "default" && stored.inputDevice !== "default";
  }, "both choices stored");
  await stopProgram();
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

const openVoiceTab = () => openSettingsTab(client, "Голос и видео");

const SINKS = { speakers: SPEAKERS[0], headphones: HEADPHONES[0] };

// Each case changes the devices while the program is closed, then starts it on the same data
// folder and joins. The cases run in order: an unplugged device is plugged in again later.
const cases = [
  {
    name: "both chosen devices plugged in: the voices reach the headphones, the headset records, no notice",
    devices: () => {},
    sink: "headphones",
    microphone: HEADSET[0],
    notices: [],
  },
  {
    name: "the headphones unplugged while the program was closed: the voices reach the default with the notice",
    devices: () => pulse.removeSink(HEADPHONES[0]),
    sink: "speakers",
    microphone: HEADSET[0],
    notices: [OUTPUT_UNAVAILABLE],
  },
  {
    name: "the headphones plugged in again before the next start: found again, no notice",
    devices: () => pulse.addSink(HEADPHONES[0]),
    sink: "headphones",
    microphone: HEADSET[0],
    notices: [],
  },
  {
    name: "the headset unplugged while the program was closed: the default microphone records, with a notice",
    devices: () => plugMicrophone(pulse, HEADSET, false),
    sink: "headphones",
    microphone: DESK[0],
    notices: [MICROPHONE_ABSENT],
  },
  {
    name: "the headset plugged in again before the next start: it records again, no notice",
    devices: () => plugMicrophone(pulse, HEADSET, true),
    sink: "headphones",
    microphone: HEADSET[0],
    notices: [],
  },
];

for (const [index, { name, devices, sink, microphone, notices: expected }] of cases.entries()) {
  test(name, async (t) => {
    devices();
    // A failed case leaves no program behind to take the next start as its second instance.
    t.after(stopProgram);
    await startProgram();
    await waitFor(() => evaluate(client, `document.querySelector(".guildbar") !== null`), "the signed-in view", 30_000);
    await watchNotices(client);
    await joinFromProgram(client, GUILD, CHANNEL);
    const heard = await waitForToneOnlyOn(pulse, SINKS, sink, BOB_HZ, "Bob's voice");
    t.diagnostic(`Bob's voice: ${JSON.stringify(heard)}`);
    // The web engine keeps a capture it stopped open a few seconds: the one that had the devices
    // named is gone after that, and the chain's own stream is left.
    let recorded;
    await waitFor(async () => {
      recorded = recordedMicrophones(pulse);
      return recorded.length === 1 && recorded[0] === microphone;
    }, `the program recording from ${microphone} alone`, 30_000).catch((error) => {
      throw new Error(`${error.message}; recording from ${JSON.stringify(recorded)}`);
    });
    assert.deepEqual(await notices(client), expected);

    await openVoiceTab();
    // The settings page fades in over 0.15 s.
    await waitFor(() => evaluate(client, `document.querySelector(".settings")?.getAnimations().length === 0`), "the settings page shown");
    const output = await shownInField(client, OUTPUT_FIELD);
    const input = await shownInField(client, MICROPHONE_FIELD);
    await savePageScreenshot(client, `program-devices-restart-${index + 1}`);
    // The choice stays shown by its name, plugged in or not, and no entry goes without a name.
    assert.equal(output.chosen, HEADPHONES[1]);
    assert.equal(input.chosen, HEADSET[1]);
    for (const shown of [output, input]) {
      assert.ok(!shown.options.includes("Устройство вывода") && !shown.options.includes("Микрофон"), JSON.stringify(shown));
    }
  });
}
