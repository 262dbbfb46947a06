// A call in a direct conversation between two users in Debian's Chromium: the caller's ring, the
// incoming-call card with its ringtone, answering (also with video), declining and leaving,
// against the development service and the media service. Media moves, so this file runs only
// inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { api } from "../e2e/lib/webPage.mjs";
import { ALICE_HZ, BOB_HZ, HEARD, SILENT, hears, levelsAt, screenshot, startVoiceWorld, waitFor } from "../e2e/lib/voiceWorld.mjs";

/** Notes of the incoming ringtone (G5, B5) and of the outgoing one (C5). */
const INCOMING_HZ = [783.99, 987.77];
const OUTGOING_HZ = [523.25];
/** The camera's source number in the media-room protocol. */
const CAMERA = 1;
/** Longer than either ringtone's repeat, so a running ringtone is always heard within it. */
const RING_WINDOW_MS = 3200;

let world;
let dm;

before(async () => {
  world = await startVoiceWorld();
  dm = await api(world.service.url, world.token("alice"), "POST", "/dms", { user_id: world.userId("bob") });
});

after(async () => {
  await world?.stop();
});

const card = (page) => page.locator(".incoming-call");
const panel = (page, partner) => page.locator(".voice-panel .vp-where", { hasText: "Звонок · " + partner });

/** The loudest look at any of the notes, looking every 40 ms: the notes are short. */
const ringing = async (page, frequencies) =>
  Math.max(...(await levelsAt(page, frequencies, { source: "played", ms: RING_WINDOW_MS, looks: RING_WINDOW_MS / 40, strongest: true })));
const ringtonePlays = (page, frequencies, what) => waitFor(async () => (await ringing(page, frequencies)) > HEARD, what + " playing", 30_000);
const ringtoneStops = (page, frequencies, what) => waitFor(async () => (await ringing(page, frequencies)) < SILENT, what + " stopped", 30_000);

// Holds the page's first received offer (the room's connection towards it) until the test calls
// `releaseOffer`: the page's signalling is up, its media connection is not.
function holdFirstOffer() {
  const held = new Promise((resolve) => (window.releaseOffer = resolve));
  const setRemote = RTCPeerConnection.prototype.setRemoteDescription;
  let first = true;
  RTCPeerConnection.prototype.setRemoteDescription = async function (description, ...rest) {
    if (description?.type === "offer" && first) {
      first = false;
      await held;
    }
    return setRemote.call(this, description, ...rest);
  };
}

/** Both users on fresh pages; Alice opens the conversation with Bob and calls him. */
async function aliceCallsBob({ alice: aliceOptions } = {}) {
  const alice = await world.openPage("alice", aliceOptions);
  const bob = await world.openPage("bob");
  await bob.locator(".guild-home").click();
  await alice.locator(".guild-home").click();
  await alice.locator(".dm-row", { hasText: "Боб" }).click();
  await alice.locator('button[title="Голосовой звонок"]').click();
  await panel(alice, "Боб").waitFor();
  await card(bob).waitFor();
  return { alice, bob };
}

async function closeAll(...pages) {
  for (const page of pages) await page.context().close();
}

test("the called user sees the card and hears the ringtone; answering connects both; leaving ends the call", async () => {
  const { alice, bob } = await aliceCallsBob();

  // Bob's card names the caller; his incoming ringtone and Alice's outgoing one play.
  assert.equal(await card(bob).locator(".ic-name").textContent(), "Алиса");
  await card(bob).getByText("Входящий звонок…").waitFor();
  await ringtonePlays(bob, INCOMING_HZ, "the incoming ringtone");
  await ringtonePlays(alice, OUTGOING_HZ, "the outgoing ringtone");
  assert.equal(await card(alice).count(), 0, "the caller has no card");
  await screenshot(bob, "incoming-call-card");

  // Bob answers: the card goes, the conversation opens, both are connected and hear each other.
  await card(bob).locator('button[title="Ответить"]').click();
  await card(bob).waitFor({ state: "detached" });
  await panel(bob, "Алиса").waitFor();
  await bob.locator(".dm-row.active", { hasText: "Алиса" }).waitFor();
  await hears(bob, ALICE_HZ);
  await hears(alice, BOB_HZ);
  assert.deepEqual((await world.roomMembers(dm.id)).map((m) => m.identity).sort(), [world.userId("alice"), world.userId("bob")].sort());
  await ringtoneStops(bob, INCOMING_HZ, "the incoming ringtone");
  await ringtoneStops(alice, OUTGOING_HZ, "the outgoing ringtone");

  // Bob leaves: the call ends for Alice too, and she is not told that nobody answered.
  await bob.locator('.voice-panel button[title="Отключиться"]').click();
  await bob.locator(".voice-panel").waitFor({ state: "detached" });
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  await waitFor(async () => (await world.roomMembers(dm.id)).length === 0, "the call's room empty");
  assert.equal(await alice.locator(".toast", { hasText: "не ответил" }).count(), 0);
  await closeAll(alice, bob);
});

test("declining: the caller is told nobody answered and leaves; the card and both ringtones stop", async () => {
  const { alice, bob } = await aliceCallsBob();
  await ringtonePlays(bob, INCOMING_HZ, "the incoming ringtone");

  await card(bob).locator('button[title="Отклонить"]').click();
  await alice.locator(".toast", { hasText: "Боб не ответил(а)" }).waitFor();
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  await card(bob).waitFor({ state: "detached" });
  assert.equal(await bob.locator(".voice-panel").count(), 0, "declining joins nothing");
  await ringtoneStops(bob, INCOMING_HZ, "the incoming ringtone");
  await ringtoneStops(alice, OUTGOING_HZ, "the outgoing ringtone");
  await waitFor(async () => (await world.roomMembers(dm.id)).length === 0, "the call's room empty");
  await closeAll(alice, bob);
});

test("answering with video turns the camera on once connected, and the caller receives it", async () => {
  const { alice, bob } = await aliceCallsBob();
  await card(bob).locator('button[title="Ответить с видео"]').click();
  await card(bob).waitFor({ state: "detached" });
  await panel(bob, "Алиса").waitFor();
  const bobsCamera = async () =>
    (await world.roomMembers(dm.id)).find((m) => m.identity === world.userId("bob"))?.tracks.find((t) => t.source === CAMERA);
  await waitFor(
    async () => (await bobsCamera())?.subscribers.some((s) => s.identity === world.userId("alice") && s.packets > 0),
    "Bob's camera going to Alice",
  );
  await bob.locator('.voice-panel button.on[title="Камера"]').waitFor();
  await hears(alice, BOB_HZ);
  await bob.locator('.voice-panel button[title="Отключиться"]').click();
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  await closeAll(alice, bob);
});

test("a partner who answers while the caller's media connection is still being made is heard by the caller", async () => {
  const { alice, bob } = await aliceCallsBob({ alice: { initScripts: [holdFirstOffer] } });
  await card(bob).locator('button[title="Ответить"]').click();
  const bobsMicrophone = async () =>
    (await world.roomMembers(dm.id)).find((m) => m.identity === world.userId("bob"))?.tracks.some((t) => t.kind === "audio");
  await waitFor(bobsMicrophone, "Bob's microphone published");
  assert.equal(await alice.locator(".voice-panel .vp-status").textContent(), " Подключение…", "the caller still connecting when Bob arrives");

  await alice.evaluate(() => window.releaseOffer());
  await hears(alice, BOB_HZ);
  await hears(bob, ALICE_HZ);
  await bob.locator('.voice-panel button[title="Отключиться"]').click();
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  await closeAll(alice, bob);
});
