// Voice rooms in Debian's Chromium against the development service and the media service: two
// users whose fake microphones play different tones join a guild voice channel and hear each
// other, mute reaches the other side, leaving is seen; and the failures a user must be told of.
// Media moves, so this file runs only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { api } from "../e2e/lib/webPage.mjs";
import {
  ALICE_HZ,
  BOB_HZ,
  SERVER_DOWN,
  hears,
  hearsNothingAt,
  joinChannel,
  leave,
  occupant,
  screenshot,
  startVoiceWorld,
  toast,
  voiceRow,
  waitFor,
} from "../e2e/lib/voiceWorld.mjs";

const NO_MIC = "Нет доступа к микрофону — ты в канале без звука";
const DISCONNECTED = "Голос отключился. Переподключись к каналу.";

let world;

const userId = (login) => world.userId(login);
const channelId = (name) => world.channelId(name);
const roomMembers = (room) => world.roomMembers(room);

/** Alice and Bob on fresh pages, both connected to the channel and seeing each other there. */
async function bothIn(name) {
  return { ...(await world.bothIn(name)), room: channelId(name) };
}

before(async () => {
  world = await startVoiceWorld({ channels: ["Болталка", "Игры"] });
});

after(async () => {
  await world?.stop();
});

test("two users hear each other; mute reaches the other side and silences; leaving is seen", async () => {
  const { alice, bob, room } = await bothIn("Болталка");

  // Each hears the other's tone, and nothing is received that was not asked for.
  await hears(bob, ALICE_HZ);
  await hears(alice, BOB_HZ);
  const members = await roomMembers(room);
  assert.deepEqual(members.map((m) => m.identity).sort(), [userId("alice"), userId("bob")].sort());
  assert.ok(members.every((m) => m.autoSubscribe === false), "the room is joined with automatic subscription off");
  assert.ok(members.every((m) => m.tracks.some((t) => t.kind === "audio" && t.name === "mic")), "each publishes its microphone");
  await screenshot(bob, "voice-room-two-users");

  // Alice mutes: Bob sees it and her tone is gone; unmuting brings it back.
  await alice.locator('button[title="Выключить микрофон"]').click();
  await occupant(bob, "Алиса").locator("svg.red").waitFor();
  await hearsNothingAt(bob, ALICE_HZ);
  await waitFor(async () => (await roomMembers(room)).find((m) => m.identity === userId("alice"))?.tracks.find((t) => t.name === "mic")?.muted, "the publication muted at the service");
  await alice.locator('button[title="Включить микрофон"]').click();
  await occupant(bob, "Алиса").locator("svg.red").waitFor({ state: "detached" });
  await hears(bob, ALICE_HZ);

  // Alice leaves: Bob's list loses her, and so does the room.
  await leave(alice);
  await occupant(bob, "Алиса").waitFor({ state: "detached" });
  await waitFor(async () => (await roomMembers(room)).length === 1, "only Bob left in the room");
  await leave(bob);
  await alice.context().close();
  await bob.context().close();
});

test("a second join while the first still connects ends in the second room only", async () => {
  const alice = await world.openPage("alice");
  // The first channel's token answer is held back until the second join has begun.
  let releaseFirst;
  const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
  await alice.route("**/api/voice/token", async (route) => {
    if (route.request().postDataJSON().channel_id === channelId("Болталка")) await firstHeld;
    await route.continue();
  });
  await voiceRow(alice, "Болталка").click();
  await alice.locator(".voice-panel").waitFor();
  await voiceRow(alice, "Игры").click();
  await alice.locator(".voice-panel .vp-where", { hasText: "Игры" }).waitFor();
  await waitFor(async () => (await roomMembers(channelId("Игры"))).length === 1, "Alice in the second room");
  releaseFirst();
  // Give the late answer time to do harm, then look: still only the second room.
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(await roomMembers(channelId("Болталка")), []);
  assert.equal((await roomMembers(channelId("Игры"))).length, 1);
  await alice.locator(".voice-panel .vp-where", { hasText: "Игры" }).waitFor();
  assert.equal(await toast(alice).count(), 0);
  // The room left is the room joined: nothing of the abandoned join took its place.
  await leave(alice);
  await waitFor(async () => (await roomMembers(channelId("Игры"))).length === 0, "the second room left");
  await alice.context().close();
});

test("failures: a refused token, a refused microphone (its mute lifted by the next join that gets one, a mute of her own kept), a removal by the service", async () => {
  const alice = await world.openPage("alice");

  // The token request fails: the notice, back to idle, and the microphone never asked for.
  await alice.route("**/api/voice/token", (route) => route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"нет"}' }));
  await voiceRow(alice, "Болталка").click();
  await toast(alice).filter({ hasText: SERVER_DOWN }).waitFor();
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  assert.equal(await alice.evaluate(() => window.microphoneRequests), 0);
  await alice.unroute("**/api/voice/token");

  // The microphone is refused: in the room, muted, with its notice.
  await alice.evaluate(() => (window.refuseMicrophone = true));
  await voiceRow(alice, "Болталка").click();
  await toast(alice).filter({ hasText: NO_MIC }).waitFor();
  await alice.locator(".voice-panel .vp-where", { hasText: "Болталка" }).waitFor();
  await alice.locator('button[title="Включить микрофон"]').waitFor();
  await waitFor(async () => (await roomMembers(channelId("Болталка"))).length === 1, "Alice in the room without a microphone");
  await leave(alice);
  // Her leaving reaches the service a moment after the page is idle; the removal below must find
  // the next join, not this one.
  await waitFor(async () => (await roomMembers(channelId("Болталка"))).length === 0, "Alice gone from the room");
  await alice.evaluate(() => (window.refuseMicrophone = false));

  // The next join gets a microphone: the mute the program put on is lifted, and she is heard.
  const aliceMicrophone = async () =>
    (await roomMembers(channelId("Болталка"))).find((m) => m.identity === userId("alice"))?.tracks.find((t) => t.kind === "audio");
  await joinChannel(alice, "Болталка");
  await alice.locator('.user-panel button[title="Выключить микрофон"]').waitFor();
  await waitFor(async () => (await aliceMicrophone())?.muted === false, "Alice in the room with her microphone open");

  // A mute of her own stays through a join without a microphone and the next one with it.
  await alice.locator('.user-panel button[title="Выключить микрофон"]').click();
  await leave(alice);
  await waitFor(async () => (await roomMembers(channelId("Болталка"))).length === 0, "Alice gone from the room");
  await alice.evaluate(() => (window.refuseMicrophone = true));
  await joinChannel(alice, "Болталка");
  await toast(alice).filter({ hasText: NO_MIC }).waitFor();
  await leave(alice);
  await waitFor(async () => (await roomMembers(channelId("Болталка"))).length === 0, "Alice gone from the room");
  await alice.evaluate(() => (window.refuseMicrophone = false));
  await joinChannel(alice, "Болталка");
  await waitFor(async () => (await aliceMicrophone())?.muted === true, "Alice's microphone published, muted");
  await alice.locator('.user-panel button[title="Включить микрофон"]').waitFor();
  await alice.locator('.user-panel button[title="Включить микрофон"]').click();
  await waitFor(async () => (await aliceMicrophone())?.muted === false, "Alice's microphone open again");

  // The service removes her: the notice, and idle.
  await world.media.api("POST", "/_test/remove", { room: channelId("Болталка"), identity: userId("alice"), reason: "PARTICIPANT_REMOVED" });
  await toast(alice).filter({ hasText: DISCONNECTED }).waitFor();
  await alice.locator(".voice-panel").waitFor({ state: "detached" });
  await alice.context().close();
});

test("the camera: turned on it reaches the other user, who receives it without asking; turned off it stops", async () => {
  const { alice, bob, room } = await bothIn("Болталка");

  const camera = alice.locator('.voice-panel button[title="Камера"]');
  await camera.click();
  await alice.locator('.voice-panel button.on[title="Камера"]').waitFor();
  await occupant(bob, "Алиса").locator("svg.lucide-video").waitFor();
  const cameraTrack = async () =>
    (await roomMembers(room)).find((m) => m.identity === userId("alice"))?.tracks.find((t) => t.kind === "video");
  // Bob is a subscriber of the camera and packets flow to him.
  await waitFor(async () => (await cameraTrack())?.subscribers.find((s) => s.identity === userId("bob"))?.packets > 0, "camera packets to Bob");

  await camera.click();
  await alice.locator('.voice-panel button.on[title="Камера"]').waitFor({ state: "detached" });
  await occupant(bob, "Алиса").locator("svg.lucide-video").waitFor({ state: "detached" });
  await waitFor(async () => {
    const track = await cameraTrack();
    return track === undefined || track.muted;
  }, "the camera off at the service");
  await leave(alice);
  await leave(bob);
  await alice.context().close();
  await bob.context().close();
});

test("in the desktop shell the stream button opens the picker, which starts the host's share; the button stops it", async () => {
  const alice = await world.openPage("alice", { desktop: true });
  await joinChannel(alice, "Болталка");
  await occupant(alice, "Алиса").waitFor();
  const streamButton = alice.locator('.voice-panel button[title="Демонстрация экрана"]');
  const picker = alice.locator(".modal.picker");
  const hostCalls = (name) => alice.evaluate((n) => window.hostCalls.filter((c) => c.name === n), name);

  // A start the host refuses: its own text, the picker closed, no share.
  await alice.evaluate(() => (window.refuseShare = true));
  await streamButton.click();
  await picker.locator(".picker-item.on", { hasText: "Весь экран" }).waitFor();
  await screenshot(alice, "voice-room-share-picker");
  await picker.getByRole("button", { name: "Начать демонстрацию" }).click();
  await toast(alice).filter({ hasText: "Источник недоступен" }).waitFor();
  await picker.waitFor({ state: "detached" });
  assert.equal(await alice.locator('.voice-panel button.on[title="Демонстрация экрана"]').count(), 0);

  // A start the host accepts: the stream token of the user's stream identity goes to the host.
  await alice.evaluate(() => (window.refuseShare = false));
  await streamButton.click();
  await picker.getByRole("button", { name: "Начать демонстрацию" }).click();
  await alice.locator('.voice-panel button.on[title="Демонстрация экрана"]').waitFor();
  const started = (await hostCalls("share_start")).at(-1).args.args;
  const claims = JSON.parse(Buffer.from(started.token.split(".")[1], "base64url").toString());
  assert.deepEqual(
    { url: started.url, source: started.source, fps: started.fps, bitrate: started.bitrate, identity: claims.sub },
    { url: world.media.wsUrl, source: "screen:7", fps: 30, bitrate: 5_000_000, identity: userId("alice") + ":screen" },
  );

  // Pressed again while sharing: the share stops, and the picker stays closed.
  await streamButton.click();
  await alice.locator('.voice-panel button.on[title="Демонстрация экрана"]').waitFor({ state: "detached" });
  assert.equal((await hostCalls("share_stop")).length, 1);
  assert.equal(await picker.count(), 0);
  await leave(alice);
  await alice.context().close();
});

test("a call in a conversation: both join its room and hear each other; leaving tells the service", async () => {
  const dm = await api(world.service.url, world.token("alice"), "POST", "/dms", { user_id: userId("bob") });
  const alice = await world.openPage("alice");
  const bob = await world.openPage("bob");
  for (const [page, partner] of [[alice, "Боб"], [bob, "Алиса"]]) {
    await page.locator(".guild-home").click();
    await page.locator(".dm-row", { hasText: partner }).click();
    await page.locator('button[title="Голосовой звонок"]').click();
    await page.locator(".voice-panel .vp-where", { hasText: "Звонок · " + partner }).waitFor();
  }
  await hears(bob, ALICE_HZ);
  await hears(alice, BOB_HZ);
  assert.deepEqual((await roomMembers(dm.id)).map((m) => m.identity).sort(), [userId("alice"), userId("bob")].sort());

  // Leaving the room also leaves the call; with one of two gone the call ends, and Bob with it.
  const leftCall = alice.waitForRequest((request) => request.url().endsWith(`/api/dms/${dm.id}/call/leave`));
  await leave(alice);
  await leftCall;
  await bob.locator(".voice-panel").waitFor({ state: "detached" });
  await waitFor(async () => (await roomMembers(dm.id)).length === 0, "the call's room empty");
  await alice.context().close();
  await bob.context().close();
});
