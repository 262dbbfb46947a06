// The voice tab during a call, against the development service and the media service: a
// microphone chosen in the settings replaces the sound inside the same publication (the other
// user keeps hearing, and hears the new device's tone); the microphone volume and the noise mode
// apply without leaving the room; the output volume changes what the page plays of the other
// user, and the output device can change under a running call; a change the connection refuses
// leaves the call as it was. Media moves, so this file runs only inside a network namespace that
// holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  ALICE_HZ,
  BOB_HZ,
  hears,
  hearsNothingAt,
  leave,
  levelAt,
  screenshot,
  startVoiceWorld,
  toast,
  waitFor,
} from "../e2e/lib/voiceWorld.mjs";

const SECOND_MIC_HZ = 700;
const SECOND_MIC = "Второй микрофон";
const CHANNEL = "Болталка";

let world;

// One more microphone than the fake devices offer, with a tone of its own: listed by the browser
// like any device and served when asked for by its id.
function secondMicrophone() {
  const media = navigator.mediaDevices;
  const enumerate = media.enumerateDevices.bind(media);
  const device = { kind: "audioinput", deviceId: "second-microphone", groupId: "second", label: "Второй микрофон" };
  media.enumerateDevices = async () => [...(await enumerate()), { ...device, toJSON: () => device }];
  const getUserMedia = media.getUserMedia.bind(media);
  media.getUserMedia = (constraints) => {
    if (constraints?.audio?.deviceId?.exact !== device.deviceId) return getUserMedia(constraints);
    const context = new AudioContext({ sampleRate: 48000 });
    const tone = new OscillatorNode(context, { frequency: 700 });
    const level = new GainNode(context, { gain: 0.25 });
    const out = context.createMediaStreamDestination();
    tone.connect(level).connect(out);
    tone.start();
    out.stream.getAudioTracks()[0].addEventListener("ended", () => context.close());
    return Promise.resolve(out.stream);
  };
}

// Every microphone track the page is given, and a way to make the connection refuse a new track
// for what it sends, as a sender may (`refuseReplaceTrack`).
function refusableSender() {
  window.capturedTracks = [];
  const media = navigator.mediaDevices;
  const getUserMedia = media.getUserMedia.bind(media);
  media.getUserMedia = async (constraints) => {
    const stream = await getUserMedia(constraints);
    window.capturedTracks.push(...stream.getTracks());
    return stream;
  };
  const replaceTrack = RTCRtpSender.prototype.replaceTrack;
  RTCRtpSender.prototype.replaceTrack = function (track) {
    if (window.refuseReplaceTrack) return Promise.reject(new DOMException("the sender refused the track", "InvalidModificationError"));
    return replaceTrack.call(this, track);
  };
}

/** Alice (with the extra microphone) and Bob in the channel, each seeing the other. */
const bothInCall = () => world.bothIn(CHANNEL, { alice: { initScripts: [secondMicrophone, refusableSender] } });

async function openVoiceTab(page) {
  await page.locator(".user-panel .icon-btn[title='Настройки']").click();
  await page.locator(".settings-inner h2", { hasText: "Голос и видео" }).waitFor();
  await page.locator(".settings-inner", { hasText: "Изменения применяются сразу, даже во время разговора." }).waitFor();
}

/** Alice's session and microphone publication as the media service sees them. */
async function aliceAtService() {
  const members = await world.roomMembers(world.channelId(CHANNEL));
  const alice = members.find((m) => m.identity === world.userId("alice"));
  const microphones = alice?.tracks.filter((t) => t.kind === "audio") ?? [];
  return { members: members.length, session: alice?.sid, microphones: microphones.map((t) => t.sid) };
}

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("vlm.settings")));
const lastMicrophoneRequest = (page) => page.evaluate(() => window.microphoneConstraints.at(-1)?.audio);

/** The median of three received levels at `hz`, so one late packet does not decide. */
const steadyReceivedLevel = (page, hz) => levelAt(page, hz, { looks: 3, ms: 2400 });
const played = { source: "played" };
const playedLevel = (page, hz) => levelAt(page, hz, played);

before(async () => {
  world = await startVoiceWorld({ channels: [CHANNEL] });
});

after(async () => {
  await world?.stop();
});

test("a microphone chosen during a call replaces the sound in the same publication; volume and noise apply live", async () => {
  const { alice, bob } = await bothInCall();
  await hears(bob, ALICE_HZ);
  const atStart = await aliceAtService();
  assert.equal(atStart.microphones.length, 1);
  await openVoiceTab(alice);
  const microphone = alice.locator(".field", { hasText: "Микрофон" }).locator("select").first();
  await waitFor(async () => (await microphone.locator("option").count()) === 4, "default, two fake microphones and the extra one");
  const keepsCall = async () => assert.deepEqual(await aliceAtService(), atStart, "the same session and publication at the service");

  // Another real device: the chain is built on it and Bob keeps hearing Alice.
  const fakeSecond = await microphone.locator("option", { hasText: "Fake Audio Input 2" }).getAttribute("value");
  await microphone.selectOption(fakeSecond);
  await waitFor(async () => (await lastMicrophoneRequest(alice))?.deviceId?.exact === fakeSecond, "the chosen fake microphone asked for");
  await hears(bob, ALICE_HZ);
  await keepsCall();

  // A device with a tone of its own: Bob hears that tone instead of the old one.
  await microphone.selectOption({ label: SECOND_MIC });
  assert.equal((await stored(alice)).inputDevice, "second-microphone");
  await hears(bob, SECOND_MIC_HZ);
  await hearsNothingAt(bob, ALICE_HZ);
  await keepsCall();
  await screenshot(alice, "settings-voice-during-call");

  await microphone.selectOption("default");
  await hears(bob, ALICE_HZ);
  await hearsNothingAt(bob, SECOND_MIC_HZ);

  // Half the microphone volume is about 6 dB less at Bob's end; back at 100 % it returns.
  const full = await steadyReceivedLevel(bob, ALICE_HZ);
  const inputVolume = alice.locator(".field", { hasText: "Громкость микрофона" }).locator("input");
  await inputVolume.fill("50");
  await waitFor(async () => {
    const drop = full - (await steadyReceivedLevel(bob, ALICE_HZ));
    return drop > 3 && drop < 9;
  }, "Alice about 6 dB quieter at Bob's end", 30_000);
  await inputVolume.fill("100");
  await waitFor(async () => Math.abs(full - (await steadyReceivedLevel(bob, ALICE_HZ))) < 2, "Alice as loud as before", 30_000);

  // The browser's noise suppression asked for and dropped again, with the call kept throughout.
  const requestsBefore = await alice.evaluate(() => window.microphoneRequests);
  await alice.locator(".seg button", { hasText: "Стандартное" }).click();
  await waitFor(async () => (await lastMicrophoneRequest(alice))?.noiseSuppression === true, "a microphone with the browser's noise suppression");
  await alice.locator(".seg button", { hasText: "Выключено" }).click();
  await waitFor(async () => (await lastMicrophoneRequest(alice))?.noiseSuppression === false, "a microphone without it");
  assert.equal(await alice.evaluate(() => window.microphoneRequests), requestsBefore + 2);
  await hears(bob, ALICE_HZ);
  await keepsCall();
  assert.equal(await toast(alice).count(), 0);
  await alice.context().close();
  await bob.context().close();
});

test("a microphone change the connection refuses leaves the call as it was: the old chain is heard and obeys, leaving lets it go", async () => {
  const { alice, bob } = await bothInCall();
  await hears(bob, ALICE_HZ);
  await openVoiceTab(alice);
  const microphone = alice.locator(".field", { hasText: "Микрофон" }).locator("select").first();
  await microphone.locator("option", { hasText: SECOND_MIC }).waitFor({ state: "attached" });

  await alice.evaluate(() => (window.refuseReplaceTrack = true));
  await microphone.selectOption({ label: SECOND_MIC });
  await toast(alice).filter({ hasText: "Не удалось переключить микрофон" }).waitFor();
  await hears(bob, ALICE_HZ);
  await hearsNothingAt(bob, SECOND_MIC_HZ);

  // Push-to-talk with no key held closes the gate of the chain Bob hears.
  await alice.locator(".seg button", { hasText: "Режим рации" }).click();
  await hearsNothingAt(bob, ALICE_HZ);
  await alice.locator(".seg button", { hasText: "Активация по голосу" }).click();
  await hears(bob, ALICE_HZ);

  await alice.keyboard.press("Escape");
  await leave(alice);
  await waitFor(
    () => alice.evaluate(() => window.capturedTracks.every((track) => track.readyState === "ended")),
    "every microphone Alice's page was given let go",
  );
  await alice.context().close();
  await bob.context().close();
});

test("the output volume changes what the page plays of the other user; the output device changes under the call", async () => {
  const { alice, bob } = await bothInCall();
  await hears(alice, BOB_HZ, played);
  await openVoiceTab(alice);
  const full = await playedLevel(alice, BOB_HZ);
  const outputVolume = alice.locator(".field", { hasText: "Громкость звука" });
  const near = (expectedChange) => async () => Math.abs((await playedLevel(alice, BOB_HZ)) - full - expectedChange) < 3;

  for (const [percent, change] of [
    [50, -6],
    [200, 6],
    [100, 0],
  ]) {
    await outputVolume.locator("input").fill(String(percent));
    assert.equal((await outputVolume.textContent()).trim(), `Громкость звука: ${percent}%`);
    await waitFor(near(change), `Bob played about ${change} dB from before at ${percent} %`, 30_000);
  }
  await outputVolume.locator("input").fill("0");
  await hearsNothingAt(alice, BOB_HZ, played);
  assert.equal((await stored(alice)).outputVolume, 0);

  // Another output device: stored, and the call goes on at the volume set.
  await outputVolume.locator("input").fill("100");
  const output = alice.locator(".field", { hasText: "Динамики / наушники" }).locator("select");
  const fakeOutput = await output.locator("option", { hasText: "Fake Audio Output 1" }).getAttribute("value");
  await output.selectOption(fakeOutput);
  assert.equal((await stored(alice)).outputDevice, fakeOutput);
  await waitFor(near(0), "Bob played as before on the other output", 30_000);
  await hears(bob, ALICE_HZ);
  assert.equal(await toast(alice).count(), 0);
  await alice.context().close();
  await bob.context().close();
});
