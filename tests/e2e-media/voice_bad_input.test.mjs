// What a voice room does with input it cannot trust, in Debian's Chromium against the development
// service and the media service: room participants that are not users of the service (hostile and
// 10,000-character identities, a stream identity without its user, tracks of unknown sources, a
// user's voice under another source than the microphone's),
// token answers without their address or token, and a device list that changes during a call.
// Media moves, so this file runs only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { repoRoot } from "../e2e/lib/program.mjs";
import {
  ALICE_HZ,
  BOB_HZ,
  SERVER_DOWN,
  changeSettings,
  hears,
  hearsNothingAt,
  joinChannel,
  leave,
  levelAt,
  occupant,
  screenshot,
  startVoiceWorld,
  toast,
  voiceAction,
  voiceState,
  waitFor,
} from "../e2e/lib/voiceWorld.mjs";

const ROOM = "Болталка";
/** What the page plays, after its own volumes. */
const PLAYED = { source: "played" };
/** The development service's media key pair, which the media service accepts by default. */
const MEDIA_KEY = "devkey";
const MEDIA_SECRET = "secret";
/** Source numbers of the media-room protocol. */
const SOURCE = { unknown: 0, camera: 1, microphone: 2, screen_share: 3 };

let world;
let strangerPages;

/**
 * A bare page and the media library's browser build, served from loopback: a page whose
 * content the browser did not fetch from a loopback server may not open loopback sockets.
 */
async function serveStrangerPage() {
  const library = readFileSync(join(repoRoot, "node_modules/livekit-client/dist/livekit-client.umd.js"));
  const page = '<!doctype html><title>stranger</title><script src="/livekit-client.umd.js"></script>';
  const server = createServer((req, res) => {
    if (req.url === "/livekit-client.umd.js") res.writeHead(200, { "content-type": "text/javascript" }).end(library);
    else res.writeHead(200, { "content-type": "text/html" }).end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, stop: () => new Promise((resolve) => server.close(resolve)) };
}

before(async () => {
  strangerPages = await serveStrangerPage();
  world = await startVoiceWorld({ channels: [ROOM], lab: true });
});

after(async () => {
  await world?.stop();
  await strangerPages?.stop();
});

/** An access token for any identity, signed as the development service signs them. */
function roomToken(room, identity) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const now = Math.floor(Date.now() / 1000);
  const head = part({ alg: "HS256", typ: "JWT" });
  const body = part({
    iss: MEDIA_KEY,
    sub: identity,
    name: identity.slice(0, 64),
    nbf: now - 10,
    exp: now + 600,
    video: { roomJoin: true, room, canPublish: true, canSubscribe: true, canPublishData: true },
  });
  return `${head}.${body}.${createHmac("sha256", MEDIA_SECRET).update(`${head}.${body}`).digest("base64url")}`;
}

/**
 * A participant of the room that no user of the service stands behind: the media library on a
 * bare page of Bob's browser (whose fake microphone plays Bob's tone), publishing the given
 * tracks by source. Returns its page; closing the page takes it out of the room.
 */
async function stranger(identity, tracks) {
  const context = await world.browser("bob").newContext();
  const page = await context.newPage();
  await page.goto(strangerPages.url);
  await page.evaluate(
    async ({ url, token, tracks }) => {
      const room = new LivekitClient.Room();
      await room.connect(url, token, { autoSubscribe: false });
      for (const { kind, source } of tracks) {
        const constraints = kind === "audio" ? { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } } : { video: { width: 320, height: 180 } };
        const [track] = (await navigator.mediaDevices.getUserMedia(constraints)).getTracks();
        await room.localParticipant.publishTrack(track, { source, name: source + "-" + kind });
      }
      window.strangerRoom = room;
    },
    { url: world.media.wsUrl, token: roomToken(world.channelId(ROOM), identity), tracks },
  );
  return page;
}

test("strangers in the room: hostile and huge identities, a stream without its user, tracks of unknown sources", async () => {
  const alice = await world.openPage("alice");
  await joinChannel(alice, ROOM);
  const room = world.channelId(ROOM);
  const tracksOf = async (identity) => (await world.roomMembers(room)).find((m) => m.identity === identity)?.tracks ?? [];
  const aliceId = world.userId("alice");
  const receives = (track) => track.subscribers.some((s) => s.identity === aliceId && s.packets > 0);

  const hostile = `<img src=x onerror="window.owned=true">` + "ш".repeat(10_000);
  const strangers = [
    await stranger(hostile, [{ kind: "audio", source: "microphone" }, { kind: "audio", source: "unknown" }]),
    await stranger("ghost:screen", [{ kind: "video", source: "screen_share" }]),
    await stranger("robot", [{ kind: "video", source: "camera" }, { kind: "video", source: "unknown" }]),
  ];

  // A voice and a camera are received whoever sends them; a stream waits to be watched.
  await hears(alice, BOB_HZ);
  await waitFor(async () => (await voiceState(alice)).peers.robot?.camera, "the robot's camera in the store");
  await waitFor(async () => (await voiceState(alice)).peers.ghost?.screenAvailable, "the ghost's stream offered");
  const peers = (await voiceState(alice)).peers;
  assert.deepEqual(Object.keys(peers).sort(), [hostile, "ghost", "robot"].sort());
  assert.equal(peers[hostile].micMuted, false);
  assert.deepEqual([peers.ghost.watching, peers.ghost.screen], [false, false]);

  // Tracks of unknown sources are taken like voices and cameras; the stream waits to be watched.
  const unknown = async () => [...(await tracksOf(hostile)), ...(await tracksOf("robot"))].filter((t) => t.source === SOURCE.unknown);
  assert.equal((await unknown()).length, 2);
  await waitFor(async () => (await unknown()).every(receives), "every unknown-source track going to Alice");
  assert.ok((await tracksOf("ghost:screen")).every((t) => t.subscribers.length === 0));

  // Nothing of the identities runs as markup, and the interface goes on: the sidebar lists only
  // users of the service.
  assert.equal(await alice.evaluate(() => window.owned), undefined);
  assert.equal(await alice.locator(".voice-user").count(), 1);
  await occupant(alice, "Алиса").waitFor();
  await screenshot(alice, "voice-room-strangers");

  // The stranger's stream can be watched; when it leaves, nobody is left behind in its place.
  await voiceAction(alice, "setWatching", "ghost", true);
  await waitFor(async () => (await tracksOf("ghost:screen")).some(receives), "the ghost's stream going to Alice");
  await strangers[1].close();
  await waitFor(async () => !("ghost" in (await voiceState(alice)).peers), "the ghost gone from the store");
  assert.equal((await voiceState(alice)).focus, null);

  await strangers[0].close();
  await waitFor(async () => !(hostile in (await voiceState(alice)).peers), "the hostile stranger gone");
  await strangers[2].close();
  await leave(alice);
  await alice.context().close();
});

test("a voice published under another source than the microphone's is heard at its user's volume; local mute and deafen silence it", async () => {
  const alice = await world.openPage("alice");
  await joinChannel(alice, ROOM);
  const bobId = world.userId("bob");
  const bob = await stranger(bobId, [{ kind: "audio", source: "unknown" }]);
  await hears(alice, BOB_HZ, PLAYED);
  const full = await levelAt(alice, BOB_HZ, PLAYED);

  await changeSettings(alice, { userVolumes: { [bobId]: 200 } }, "volumes");
  await waitFor(async () => (await levelAt(alice, BOB_HZ, PLAYED)) > full + 3, "Bob played louder at 200 %");
  await changeSettings(alice, { userVolumes: {}, localMutes: { [bobId]: true } }, "volumes");
  await hearsNothingAt(alice, BOB_HZ, PLAYED);
  await changeSettings(alice, { localMutes: {} }, "volumes");
  await hears(alice, BOB_HZ, PLAYED);
  await voiceAction(alice, "toggleDeafen");
  await hearsNothingAt(alice, BOB_HZ, PLAYED);
  await voiceAction(alice, "toggleDeafen");
  await hears(alice, BOB_HZ, PLAYED);

  await bob.close();
  await leave(alice);
  await alice.context().close();
});

test("a token answer without its address or token: the notice, idle, and no microphone asked for", async () => {
  const alice = await world.openPage("alice");
  const answers = [{ token: "x" }, { url: world.media.wsUrl }, { url: "", token: "" }, { url: 7, token: ["x"] }, [], null];
  for (const answer of answers) {
    await alice.route("**/api/voice/token", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) }));
    await alice.locator(".ch-row.voice", { hasText: ROOM }).click();
    await toast(alice).filter({ hasText: SERVER_DOWN }).waitFor();
    await alice.locator(".voice-panel").waitFor({ state: "detached" });
    await alice.unroute("**/api/voice/token");
    await toast(alice).waitFor({ state: "detached" });
  }
  assert.equal(await alice.evaluate(() => window.microphoneRequests), 0);

  // The stream token of a share in the desktop shell: the share's own notice, and the host not asked.
  const desktop = await world.openPage("alice", { desktop: true });
  await joinChannel(desktop, ROOM);
  await desktop.route("**/api/voice/token", async (route) => {
    if (route.request().postDataJSON().screen) return route.fulfill({ status: 200, contentType: "application/json", body: '{"token":"x"}' });
    return route.continue();
  });
  await desktop.locator('.voice-panel button[title="Демонстрация экрана"]').click();
  await desktop.getByRole("button", { name: "Начать демонстрацию" }).click();
  await toast(desktop).filter({ hasText: "Не удалось начать демонстрацию" }).waitFor();
  assert.deepEqual(await desktop.evaluate(() => window.hostCalls.filter((c) => c.name === "share_start")), []);
  await leave(desktop);
  await desktop.context().close();
  await alice.context().close();
});

test("a device list that changes during a call: the settings follow it; a chosen device that cannot open keeps the old microphone", async () => {
  const alice = await world.openPage("alice");
  const bob = await world.openPage("bob");
  await joinChannel(alice, ROOM);
  await joinChannel(bob, ROOM);
  await hears(bob, ALICE_HZ);

  await alice.locator('button[title="Настройки"]').click();
  await alice.locator(".settings-nav button", { hasText: "Голос и видео" }).click();
  const microphones = alice.locator("label.field", { hasText: /^Микрофон/ }).locator("select");
  // A microphone is plugged in: the browser lists it and says the devices changed.
  const plug = (present) =>
    alice.evaluate((on) => {
      const media = navigator.mediaDevices;
      window.realEnumerate ??= media.enumerateDevices.bind(media);
      media.enumerateDevices = async () => {
        const list = await window.realEnumerate();
        return on ? [...list, { deviceId: "usb-mic", groupId: "usb", kind: "audioinput", label: "USB-микрофон", toJSON() {} }] : list;
      };
      media.dispatchEvent(new Event("devicechange"));
    }, present);
  await plug(true);
  await microphones.locator("option", { hasText: "USB-микрофон" }).waitFor({ state: "attached" });

  // Chosen, it cannot be opened (it is not really there): the notice, and Alice is still heard.
  await microphones.selectOption("usb-mic");
  await toast(alice).filter({ hasText: "Не удалось переключить микрофон" }).waitFor();
  await hears(bob, ALICE_HZ);
  // Unplugged again: the chosen device stays listed, first after the default and under the name it
  // had, so the select does not pretend another one is in use.
  await plug(false);
  await waitFor(async () => (await microphones.locator("option").nth(1).getAttribute("value")) === "usb-mic", "the missing device listed as such");
  assert.equal(await microphones.locator("option").nth(1).textContent(), "USB-микрофон");
  assert.equal(await microphones.inputValue(), "usb-mic");
  await microphones.selectOption("default");
  await hears(bob, ALICE_HZ);
  await alice.keyboard.press("Escape");
  await leave(alice);
  await leave(bob);
  await alice.context().close();
  await bob.context().close();
});
