// What the user's voice controls do to the sound, in Debian's Chromium against the development
// service and the media service: push-to-talk with its release delay, deafen, the volume of one
// user, and a browser screen share that reaches others only while they watch it, with its sound
// at the stream's own volume. Media moves, so
// this file runs only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  ALICE_HZ,
  BOB_HZ,
  HEARD,
  changeSettings,
  hears,
  hearsNothingAt,
  leave,
  levelAt,
  occupant,
  screenshot,
  startLevelLog,
  startVoiceWorld,
  stopLevelLog,
  voiceAction,
  voiceState,
  waitFor,
} from "../e2e/lib/voiceWorld.mjs";

const ROOM = "Болталка";
/** Source numbers of the media-room protocol. */
const SCREEN_SHARE = 3;
const PTT_RELEASE_MS = 1000;

let world;

before(async () => {
  world = await startVoiceWorld({ channels: [ROOM], lab: true });
});

after(async () => {
  await world?.stop();
});

async function closeAll(...pages) {
  for (const page of pages) await page.context().close();
}

const played = { source: "played" };
const member = async (login) => (await world.roomMembers(world.channelId(ROOM))).find((m) => m.identity === world.userId(login));

test("push-to-talk: heard while the key is held and through the release delay, then silent; the publication stays open", async () => {
  const { alice, bob } = await world.bothIn(ROOM, { alice: { settings: { voiceMode: "ptt", pttKey: "KeyV", pttRelease: PTT_RELEASE_MS } } });
  await hears(alice, BOB_HZ);
  await hearsNothingAt(bob, ALICE_HZ);
  // The key closes only the gate: the publication is not muted at the service.
  assert.equal((await member("alice")).tracks.find((t) => t.name === "mic").muted, false);

  await alice.evaluate(() => {
    document.activeElement?.blur();
    window.addEventListener("keyup", (event) => event.code === "KeyV" && (window.pttReleasedAt = Date.now()), true);
  });
  await alice.keyboard.down("v");
  await hears(bob, ALICE_HZ);
  await startLevelLog(bob, ALICE_HZ);
  await alice.keyboard.up("v");
  await hearsNothingAt(bob, ALICE_HZ);
  const log = await stopLevelLog(bob);
  const releasedAt = await alice.evaluate(() => window.pttReleasedAt);
  // Still heard well into the delay after the release (the delay itself is 1000 ms), silent at the end.
  const heardLate = log.filter((sample) => sample.at > releasedAt + PTT_RELEASE_MS / 2 && sample.level > HEARD);
  assert.ok(heardLate.length > 0, "Alice is heard more than half the release delay after the release");
  assert.ok(log.at(-1).level < HEARD, "silent at the end");
  assert.equal((await voiceState(alice)).pttHeld, false);
  await leave(alice);
  await leave(bob);
  await closeAll(alice, bob);
});

test("deafen: the deafened user plays nothing of what arrives and sends nothing; the other sees it; undeafen restores both", async () => {
  const { alice, bob } = await world.bothIn(ROOM);
  await hears(bob, ALICE_HZ, played);
  await hears(alice, BOB_HZ);

  await bob.locator('button[title="Выключить звук"]').click();
  await occupant(alice, "Боб").locator("svg.lucide-headphone-off").waitFor();
  await hearsNothingAt(bob, ALICE_HZ, played);
  await hearsNothingAt(alice, BOB_HZ);
  // Alice's voice still arrives; deafen silences only its playing.
  assert.ok((await levelAt(bob, ALICE_HZ)) > HEARD, "the track still arrives while deafened");

  await bob.locator('button[title="Включить звук"]').click();
  await occupant(alice, "Боб").locator("svg.lucide-headphone-off").waitFor({ state: "detached" });
  await hears(bob, ALICE_HZ, played);
  await hears(alice, BOB_HZ);
  await leave(alice);
  await leave(bob);
  await closeAll(alice, bob);
});

test("the volume of one user, from the user menu, scales what is played of that user and is stored", async () => {
  const { alice, bob } = await world.bothIn(ROOM);
  await hears(bob, ALICE_HZ, played);
  const full = await levelAt(bob, ALICE_HZ, played);

  await occupant(bob, "Алиса").click();
  const slider = bob.locator(".ctx-menu input[type=range]");
  await slider.fill("25");
  // A quarter of the amplitude is 12 dB less; the margins leave room for the codec.
  await waitFor(async () => (await levelAt(bob, ALICE_HZ, played)) < full - 8, "Alice played quieter at 25 %");
  await slider.fill("200");
  await waitFor(async () => (await levelAt(bob, ALICE_HZ, played)) > full + 3, "Alice played louder at 200 %");
  const stored = await bob.evaluate(() => JSON.parse(localStorage.getItem("vlm.settings")).userVolumes);
  assert.deepEqual(stored, { [world.userId("alice")]: 200 });

  // Muting her for Bob alone silences her for him; she still hears Bob.
  await bob.locator(".ctx-menu button", { hasText: "Заглушить для меня" }).click();
  await hearsNothingAt(bob, ALICE_HZ, played);
  await hears(alice, BOB_HZ);
  await changeSettings(bob, { userVolumes: {}, localMutes: {} }, "volumes");
  await hears(bob, ALICE_HZ, played);
  await leave(alice);
  await leave(bob);
  await closeAll(alice, bob);
});

test("a browser screen share reaches another user only while watched; its end, and its publisher leaving, reset the watcher", async () => {
  const { alice, bob } = await world.bothIn(ROOM);
  const aliceId = world.userId("alice");
  const bobId = world.userId("bob");
  const screenTrack = async () => (await member("alice"))?.tracks.find((t) => t.source === SCREEN_SHARE);
  const bobReceives = async () => (await screenTrack())?.subscribers.find((s) => s.identity === bobId);
  const streamButton = alice.locator('.voice-panel button[title="Демонстрация экрана"]');
  const peer = async () => (await voiceState(bob)).peers[aliceId];

  async function share() {
    await streamButton.click();
    await waitFor(async () => (await voiceState(alice)).screen, "Alice sharing");
    await waitFor(screenTrack, "the share at the service");
    await occupant(bob, "Алиса").getByText("В ЭФИРЕ").waitFor();
    await waitFor(async () => (await peer())?.screenAvailable, "Bob sees the share offered");
  }
  async function watch() {
    await voiceAction(bob, "setWatching", aliceId, true);
    await waitFor(async () => (await bobReceives())?.packets > 0, "the share's packets going to Bob");
    await waitFor(async () => (await peer())?.screen, "the share's picture in Bob's store");
    assert.equal((await voiceState(bob)).focus, aliceId + ":screen");
  }

  await share();
  assert.equal((await voiceState(alice)).focus, "me:screen");
  // Not watched: a round trip of Bob's own through the service, then nothing of the share is his.
  await bob.locator('button[title="Выключить микрофон"]').click();
  await waitFor(async () => (await member("bob"))?.tracks.find((t) => t.name === "mic")?.muted, "Bob's mute at the service");
  assert.equal(await bobReceives(), undefined, "the share is not sent to a user who does not watch");
  assert.equal((await peer()).screen, false);
  await bob.locator('button[title="Включить микрофон"]').click();

  await watch();
  await screenshot(bob, "voice-room-watching-share");

  // The share's sound (the fake capture plays Alice's tone too): with her microphone muted, what
  // Bob hears of her is the stream. It follows the stream's volume and deafen, not a local mute.
  await alice.locator('button[title="Выключить микрофон"]').click();
  await waitFor(async () => (await member("alice")).tracks.find((t) => t.name === "mic")?.muted, "Alice's microphone muted");
  await waitFor(async () => !(await voiceState(alice)).selfSpeaking, "Alice's gate closed");
  await hears(bob, ALICE_HZ, played);
  // Measured once the last of her microphone has surely played out.
  await levelAt(bob, ALICE_HZ, played);
  const full = await levelAt(bob, ALICE_HZ, played);
  await changeSettings(bob, { streamVolumes: { [aliceId]: 25 } }, "volumes");
  await waitFor(async () => (await levelAt(bob, ALICE_HZ, played)) < full - 8, "the stream quieter at 25 %");
  const quiet = await levelAt(bob, ALICE_HZ, played);
  await changeSettings(bob, { streamVolumes: {}, localMutes: { [aliceId]: true } }, "volumes");
  await waitFor(async () => (await levelAt(bob, ALICE_HZ, played)) > quiet + 8, "the stream at full volume although Alice is muted for Bob");
  await bob.locator('button[title="Выключить звук"]').click();
  await hearsNothingAt(bob, ALICE_HZ, played);
  await bob.locator('button[title="Включить звук"]').click();
  await changeSettings(bob, { localMutes: {} }, "volumes");
  await alice.locator('button[title="Включить микрофон"]').click();
  await voiceAction(bob, "setWatching", aliceId, false);
  await waitFor(async () => (await bobReceives()) === undefined, "the share no longer sent to Bob");
  // The service stops sending first; the page learns of the unsubscription from it a moment later.
  await waitFor(async () => (await peer()).screen === false, "the share's picture gone from Bob's store");
  assert.deepEqual([(await peer()).watching, (await voiceState(bob)).focus], [false, null]);

  // The share ends while watched: Bob's watching and focus go with it.
  await watch();
  await streamButton.click();
  await waitFor(async () => !(await peer()).screenAvailable, "the share gone for Bob");
  assert.deepEqual([(await peer()).watching, (await voiceState(bob)).focus], [false, null]);
  assert.equal((await voiceState(alice)).screen, false);

  // Its publisher leaves while watched: the peer and the focus go.
  await share();
  await watch();
  await leave(alice);
  await waitFor(async () => (await peer()) === undefined, "Alice gone from Bob's room");
  assert.equal((await voiceState(bob)).focus, null);
  await leave(bob);
  await closeAll(alice, bob);
});
