// The voice stage and the call stage in Debian's Chromium against the development service and the
// media service: two users with fake devices (a tone as microphone, the fake camera and screen)
// see each other's tiles, the speaking ring follows the gate, cameras play, a stream reaches a
// viewer only once they choose to watch it, a tile's volume changes what is played, and a direct
// call shows both users. Media moves, so this file runs only inside a network namespace that
// holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { api } from "../e2e/lib/webPage.mjs";
import {
  ALICE_HZ,
  BOB_HZ,
  HEARD,
  hears,
  hearsNothingAt,
  joinChannel,
  leave,
  levelAt,
  screenshot,
  startVoiceWorld,
  waitFor,
} from "../e2e/lib/voiceWorld.mjs";

const CHANNEL = "Сцена";

let world;

before(async () => {
  world = await startVoiceWorld({ guildName: "Сценический", channels: [CHANNEL] });
});

after(async () => {
  await world?.stop();
});

const tile = (page, key) => page.locator(`.tile[data-key="${key}"]`);
const control = (page, title) => page.locator(`.stage-controls button[title="${title}"]`);

/** Whether the video element shows a decoded, not black picture. */
function showsPicture(video) {
  return video.evaluate((element) => {
    if (element.readyState < 2 || element.videoWidth === 0) return false;
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 36;
    const context = canvas.getContext("2d");
    context.drawImage(element, 0, 0, canvas.width, canvas.height);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let lit = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 60) lit += 1;
    return lit > 100;
  });
}

const waitForPicture = (video, what) => waitFor(() => showsPicture(video), what, 30_000);

/** Alice and Bob on fresh pages, both on the channel's stage and seeing each other's tiles. */
async function bothOnStage() {
  const alice = await world.openPage("alice");
  const bob = await world.openPage("bob");
  await joinChannel(alice, CHANNEL);
  await joinChannel(bob, CHANNEL);
  const ids = { alice: world.userId("alice"), bob: world.userId("bob") };
  for (const page of [alice, bob]) {
    await tile(page, ids.alice + ":cam").waitFor();
    await tile(page, ids.bob + ":cam").waitFor();
    await page.locator(".stage .main-header", { hasText: "2 в канале" }).waitFor();
  }
  return { alice, bob, ids, room: world.channelId(CHANNEL) };
}

async function leaveBoth(alice, bob) {
  await leave(alice);
  await leave(bob);
  await alice.context().close();
  await bob.context().close();
}

test("the stage: both users' tiles, the speaking ring follows the gate, a camera tile plays", async () => {
  const { alice, bob, ids } = await bothOnStage();
  const aliceOnBob = tile(bob, ids.alice + ":cam");
  const aliceOnAlice = tile(alice, ids.alice + ":cam");

  // Her tone opens her gate: her own tile rings at once, and Bob's copy of it once the room says so.
  await alice.locator(`.tile.speaking[data-key="${ids.alice}:cam"]`).waitFor();
  await bob.locator(`.tile.speaking[data-key="${ids.alice}:cam"]`).waitFor();
  await aliceOnBob.locator(".tile-label", { hasText: "Алиса" }).waitFor();

  // Muted, the ring goes on both sides and Bob sees the red microphone mark.
  await control(alice, "Микрофон").click();
  await alice.locator('.stage-controls .sc-btn.off[title="Микрофон"]').waitFor();
  await alice.locator(`.tile.speaking[data-key="${ids.alice}:cam"]`).waitFor({ state: "detached" });
  await bob.locator(`.tile.speaking[data-key="${ids.alice}:cam"]`).waitFor({ state: "detached" });
  await aliceOnBob.locator(".tile-label svg.red").waitFor();
  await aliceOnAlice.locator(".tile-label svg.red").waitFor();
  await control(alice, "Микрофон").click();
  await bob.locator(`.tile.speaking[data-key="${ids.alice}:cam"]`).waitFor();
  await aliceOnBob.locator(".tile-label svg.red").waitFor({ state: "detached" });

  // Her camera: Bob's tile of her plays it; her own tile plays it mirrored.
  await control(alice, "Включить камеру").click();
  await alice.locator('.stage-controls .sc-btn.active[title="Выключить камеру"]').waitFor();
  await waitForPicture(aliceOnBob.locator("video"), "Alice's camera on Bob's stage");
  await waitForPicture(aliceOnAlice.locator("video.mirror"), "Alice's own camera, mirrored");
  assert.equal(await aliceOnBob.locator("video.mirror").count(), 0, "another user's camera is not mirrored");
  await screenshot(bob, "voice-stage-speaking-camera");

  // Off again: the avatar takes the video's place.
  await control(alice, "Выключить камеру").click();
  await aliceOnBob.locator(".tile-avatar").waitFor();
  assert.equal(await aliceOnBob.locator("video").count(), 0);
  await leaveBoth(alice, bob);
});

test("a stream tile: received only after choosing to watch; the viewer; watching stops", async () => {
  const { alice, bob, ids, room } = await bothOnStage();
  // Track sources as the service numbers them: 3 is a screen share.
  const screenTrack = async () => (await world.roomMembers(room)).find((m) => m.identity === ids.alice)?.tracks.find((t) => t.source === 3);
  const bobPackets = async () => (await screenTrack())?.subscribers?.find((s) => s.identity === ids.bob)?.packets ?? 0;

  await control(alice, "Демонстрация экрана").click();
  await alice.locator('.stage-controls .sc-btn.active[title="Остановить демонстрацию"]').waitFor();
  // The own browser share plays at once, in focus, with nothing to stop watching.
  const ownShare = tile(alice, ids.alice + ":screen");
  await waitForPicture(alice.locator(`.stage-focus .tile[data-key="${ids.alice}:screen"] video`), "Alice's own share");
  assert.equal(await ownShare.locator('button[title="Перестать смотреть"]').count(), 0);

  // Bob is offered the stream and receives nothing of it until he asks.
  const aliceScreen = tile(bob, ids.alice + ":screen");
  await aliceScreen.locator(".tile-watch", { hasText: "Алиса показывает экран" }).waitFor();
  await waitFor(async () => (await screenTrack()) !== undefined, "the stream published at the service");
  assert.equal(await bobPackets(), 0, "nothing of the stream reaches Bob before he watches");
  assert.equal(await aliceScreen.locator("video").count(), 0);
  // Clicking a tile that still offers watching does not focus it.
  await aliceScreen.click({ position: { x: 10, y: 10 } });
  assert.equal(await bob.locator(".stage-focus").count(), 0);

  await aliceScreen.getByRole("button", { name: "Смотреть" }).click();
  const watched = bob.locator(`.stage-focus .tile.big[data-key="${ids.alice}:screen"]`);
  await waitForPicture(watched.locator("video.contain"), "Alice's stream on Bob's stage");
  await waitFor(async () => (await bobPackets()) > 0, "stream packets to Bob");
  await watched.locator(".tile-label .live", { hasText: "В ЭФИРЕ" }).waitFor();

  // A double click opens the viewer over the window; Escape closes it.
  await watched.dblclick();
  const viewer = bob.locator(".viewer");
  await waitForPicture(viewer.locator("video"), "the stream in the viewer");
  await viewer.locator(".viewer-name", { hasText: "Алиса" }).waitFor();
  await screenshot(bob, "voice-stage-stream-viewer");
  await bob.keyboard.press("Escape");
  await viewer.waitFor({ state: "detached" });

  // Stopping watching: the tile offers the stream again and the focus goes.
  await watched.hover();
  await watched.locator('button[title="Перестать смотреть"]').click();
  await aliceScreen.getByRole("button", { name: "Смотреть" }).waitFor();
  assert.equal(await bob.locator(".stage-focus").count(), 0);

  // The share ends: its tile goes on both sides.
  await control(alice, "Остановить демонстрацию").click();
  await aliceScreen.waitFor({ state: "detached" });
  await ownShare.waitFor({ state: "detached" });
  await leaveBoth(alice, bob);
});

test("a tile's volume changes what is played of that user, and is kept", async () => {
  const { alice, bob, ids } = await bothOnStage();
  const aliceOnBob = tile(bob, ids.alice + ":cam");
  const slider = aliceOnBob.locator('.tile-volume input[type="range"]');
  const played = { source: "played" };
  const playedLevel = () => levelAt(bob, ALICE_HZ, played);

  await hears(bob, ALICE_HZ, played);
  const atFull = await playedLevel();

  await aliceOnBob.hover();
  await slider.fill("0");
  await aliceOnBob.locator(".tile-volume", { hasText: "0%" }).locator("svg.lucide-volume-x").waitFor();
  await hearsNothingAt(bob, ALICE_HZ, played);
  // Only her: Bob still receives her tone, the slider is of what he plays.
  assert.ok((await levelAt(bob, ALICE_HZ)) > HEARD, "her tone still arrives");

  await slider.fill("200");
  await waitFor(async () => (await playedLevel()) > atFull + 3, "Alice louder than at 100%", 30_000);
  const stored = await bob.evaluate(() => JSON.parse(localStorage.getItem("vlm.settings")).userVolumes);
  assert.equal(stored[ids.alice], 200);
  // Bob's own tile has no slider of its own.
  assert.equal(await tile(bob, ids.bob + ":cam").locator(".tile-volume").count(), 0);
  await leaveBoth(alice, bob);
});

test("a direct call: the caller sees the partner rung, the partner answers from the banner, both tiles show", async () => {
  const dm = await api(world.service.url, world.token("alice"), "POST", "/dms", { user_id: world.userId("bob") });
  const ids = { alice: world.userId("alice"), bob: world.userId("bob") };
  const alice = await world.openPage("alice");
  const bob = await world.openPage("bob");
  for (const [page, partner] of [[alice, "Боб"], [bob, "Алиса"]]) {
    await page.locator(".guild-home").click();
    await page.locator(".dm-row", { hasText: partner }).click();
  }

  await alice.locator('button[title="Голосовой звонок"]').click();
  const aliceStage = alice.locator(".call-stage");
  await aliceStage.locator(`.tile[data-key="${ids.alice}:cam"]`).waitFor();
  await aliceStage.locator(".tile.ringing-tile", { hasText: "Вызов… Боб" }).waitFor();

  const banner = bob.locator(".call-banner");
  await banner.locator(".muted", { hasText: "звонит тебе…" }).waitFor();
  await banner.getByRole("button", { name: "Ответить" }).click();
  const bobStage = bob.locator(".call-stage");
  for (const [page, stage] of [[alice, aliceStage], [bob, bobStage]]) {
    await stage.locator(`.tile[data-key="${ids.alice}:cam"]`).waitFor();
    await stage.locator(`.tile[data-key="${ids.bob}:cam"]`).waitFor();
    await stage.locator(".tile.ringing-tile").waitFor({ state: "detached" });
    await page.locator(".call-banner").waitFor({ state: "detached" });
  }
  await hears(alice, BOB_HZ);
  await hears(bob, ALICE_HZ);
  await bobStage.locator(`.tile.speaking[data-key="${ids.alice}:cam"]`).waitFor();
  await screenshot(bob, "dm-call-stage");
  assert.deepEqual((await world.roomMembers(dm.id)).map((m) => m.identity).sort(), [ids.alice, ids.bob].sort());

  // The stage's own hang-up leaves the call; the partner's stage goes with the ended call.
  await aliceStage.locator('.stage-controls button[title="Отключиться"]').click();
  await aliceStage.waitFor({ state: "detached" });
  await bobStage.waitFor({ state: "detached" });
  await alice.context().close();
  await bob.context().close();
});
