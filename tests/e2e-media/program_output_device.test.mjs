// The speakers chosen in the real program: a private PulseAudio daemon with two sinks (speakers,
// the default, and headphones) and a microphone of its own, the program in a guild's voice channel
// with Bob, a LiveKit web client in Debian's Chromium whose microphone plays a tone, and what each
// sink plays, heard on its monitor. No fake devices in the program: its web engine lists and opens
// the daemon's own. Media moves, so this file runs only inside a network namespace that holds
// just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { evaluate, launchProgram, makeUserFolders, reloadPageWith, reloadSignedIn, savePageScreenshot } from "../e2e/lib/program.mjs";
import { startPulseServer, toneAmplitudeNear } from "../e2e/lib/pulseServer.mjs";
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
import { HEARD, QUIET, waitForToneOnlyOn } from "./lib/sinkTones.mjs";

const GUILD = "Голосовой";
const CHANNEL = "Болталка";
const SPEAKERS = ["velmora_speakers", "Speakers"];
const HEADPHONES = ["velmora_headphones", "Headphones"];
const BOB_HZ = 1250;
/** "Начало демонстрации": C4, E4 and G4. */
const SOUND_HZ = [262, 330, 392];
const GONE_TEXT = "Устройство вывода отключено — звук идёт на устройство по умолчанию";
const UNAVAILABLE_TEXT = "Не удалось включить выбранное устройство вывода — звук идёт на устройство по умолчанию";

let room;
let pulse;
let display;
let program;
let client;
let bob;
let userFolders;

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"]], guildName: GUILD, channel: CHANNEL });
  pulse = await startPulseServer({ sinks: [SPEAKERS, HEADPHONES], microphoneHz: 300 });
  display = await startDisplay({ windowManager: true });
  userFolders = makeUserFolders();
  program = await launchProgram(display, {
    folders: userFolders,
    env: {
      ...pulse.env,
      QTWEBENGINE_CHROMIUM_FLAGS: programMediaFlags(),
    },
  });
  client = await program.connect();
  await evaluate(client, `localStorage.setItem("vlm.settings", JSON.stringify({ noise: "off", echoCancel: false, autoGain: false, nsV: 2 })); true`);
  await reloadSignedIn(client, room.service.url, room.tokens.alice);
  bob = await joinWithTone(room, "bob", BOB_HZ);
});

after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
  await bob?.stop();
  await pulse?.stop();
  await room?.stop();
  if (userFolders) rmSync(userFolders.root, { recursive: true, force: true });
});

const SINKS = { speakers: SPEAKERS[0], headphones: HEADPHONES[0] };

/** Waits until `hz` comes out of `sink` ("speakers" or "headphones") and not out of the other. */
const playsOn = (sink, hz, what) => waitForToneOnlyOn(pulse, SINKS, sink, hz, what);
const chooseSpeakers = (label) => chooseInField(client, "Динамики / наушники", label);
const chosenSpeakers = async () => (await shownInField(client, "Динамики / наушники")).chosen;
const openVoiceTab = () => openSettingsTab(client, "Голос и видео");
const storedOutput = () => evaluate(client, `JSON.parse(localStorage.getItem("vlm.settings")).outputDevice`);
const toastText = () => evaluate(client, `document.querySelector(".toast.error")?.textContent ?? null`);

test("Bob's voice and the interface sounds come out of the chosen speakers and not the other; the default takes them back", async (t) => {
  await joinFromProgram(client, GUILD, CHANNEL);
  await playsOn("speakers", BOB_HZ, "Bob's voice");
  // The devices have their names once the page holds the microphone.
  await openVoiceTab();
  await waitFor(() => chooseSpeakers(HEADPHONES[1]), "the headphones listed");
  const heard = await playsOn("headphones", BOB_HZ, "Bob's voice");
  t.diagnostic(`Bob on the headphones: ${JSON.stringify(heard)}`);

  // An interface sound plays where the voices play.
  await openSettingsTab(client, "Звуки");
  await waitFor(() => evaluate(client, `document.querySelector(".sound-grid button") !== null`), "the sounds tab");
  // The strongest of the sound's notes in any quarter second, wherever within a tenth of its
  // pitch the way to the headphones put it.
  const strongest = (samples) => {
    let best = 0;
    for (let from = 0; from + 12_000 <= samples.length; from += 6_000) {
      const stretch = samples.subarray(from, from + 12_000);
      best = Math.max(best, ...SOUND_HZ.map((hz) => toneAmplitudeNear(stretch, hz)));
    }
    return best;
  };
  // The sound is played once both sinks are being recorded, however long the recorders take to
  // connect on a busy machine. A machine busy enough breaks any sound up, so it may be played
  // again until the headphones have it whole; the speakers must stay silent every time.
  let played;
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    const recordings = [pulse.recording(SPEAKERS[0], 5000), pulse.recording(HEADPHONES[0], 5000)];
    await Promise.all(recordings.map((recording) => recording.started));
    assert.ok(await clickInProgram(client, ".sound-grid button", "Начало демонстрации"));
    const recorded = await Promise.all(recordings.map((recording) => recording.samples));
    played = { speakers: strongest(recorded[0]), headphones: strongest(recorded[1]) };
    t.diagnostic(`the sound, try ${attempt}: ${JSON.stringify(played)}`);
    assert.ok(played.speakers < QUIET, JSON.stringify(played));
    if (played.headphones > HEARD) break;
  }
  assert.ok(played.headphones > HEARD, JSON.stringify(played));

  await openVoiceTab();
  await waitFor(async () => (await chosenSpeakers()) === HEADPHONES[1], "the headphones shown as chosen");
  await savePageScreenshot(client, "program-output-headphones");
  assert.ok(await chooseSpeakers("По умолчанию"));
  await playsOn("speakers", BOB_HZ, "Bob's voice");
  assert.equal(await toastText(), null);
  assert.ok(await chooseSpeakers(HEADPHONES[1]));
  await playsOn("headphones", BOB_HZ, "Bob's voice");
});

test("the chosen speakers unplugged during the call: the voices go to the default with a notice, the choice stays and takes them back", async () => {
  const chosen = await storedOutput();
  assert.notEqual(chosen, "default");
  // The sound server's streams: [index, sink index] of each.
  const streams = () => pulse.pactl("list", "short", "sink-inputs").stdout.trim().split("\n").filter(Boolean).map((line) => line.split("\t").slice(0, 2));
  const headphonesIndex = pulse.pactl("list", "short", "sinks").stdout.split("\n").find((line) => line.includes(HEADPHONES[0])).split("\t")[0];
  const toHeadphones = streams().filter(([, sink]) => sink === headphonesIndex).map(([index]) => index);
  assert.equal(toHeadphones.length, 1);
  pulse.removeSink(HEADPHONES[0]);
  await waitFor(async () => (await toastText()) === GONE_TEXT, "the notice that the speakers are gone");
  // The voices reach the default a moment after the notice, later on a busy machine.
  let fallback;
  await waitFor(async () => {
    fallback = toneAmplitudeNear(await pulse.record(SPEAKERS[0], 1000), BOB_HZ);
    return fallback > HEARD;
  }, "Bob's voice on the default speakers", 30_000).catch((error) => {
    throw new Error(`${error.message}; amplitude ${fallback}`);
  });
  await savePageScreenshot(client, "program-output-gone");
  assert.equal(await storedOutput(), chosen);

  // The web engine keeps a stream it stopped open a few seconds, to reuse it, and the sound server
  // moved the one to the headphones onto the speakers. Plugged in again once the page's stream to
  // them has closed, as a person's hands take, the headphones get the voices back.
  await waitFor(async () => !streams().some(([index]) => toHeadphones.includes(index)), "the page's stream to the headphones closed", 30_000);
  pulse.addSink(HEADPHONES[0]);
  await playsOn("headphones", BOB_HZ, "Bob's voice back");
  assert.equal(await storedOutput(), chosen);
});

test("speakers that cannot be opened: a notice, and the voices on the default rather than silence", async () => {
  await evaluate(client, `document.querySelector('.voice-panel button[title="Отключиться"]')?.click(); true`);
  await reloadPageWith(
    client,
    { "vlm.settings": JSON.stringify({ noise: "off", echoCancel: false, autoGain: false, nsV: 2, outputDevice: "no-such-speakers" }) },
    `document.querySelector(".guildbar") !== null`,
  );
  await joinFromProgram(client, GUILD, CHANNEL);
  await waitFor(async () => (await toastText()) === UNAVAILABLE_TEXT, "the notice that the speakers cannot be opened");
  await playsOn("speakers", BOB_HZ, "Bob's voice");
  assert.equal(await storedOutput(), "no-such-speakers");
});
