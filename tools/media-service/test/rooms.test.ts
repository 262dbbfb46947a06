import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import type { Page } from "playwright-core";
import { call, inbound, mediaFixture, roomToken, waitFor, type InboundTotals } from "./harness.ts";

type Event = { kind: string; identity?: string; identities?: string[]; reason?: number; sid?: string; text?: string };
const events = (page: Page): Promise<Event[]> => page.evaluate(() => (globalThis as never as { events: Event[] }).events);
const sawEvent = (page: Page, match: (e: Event) => boolean, what: string) =>
  waitFor(async () => (await events(page)).find(match), what);

const fixture = mediaFixture(600);
before(() => fixture.start());
after(() => fixture.stop());
const joined = fixture.joined;

async function close(...clients: Page[]): Promise<void> {
  for (const page of clients) await page.context().close();
}

interface RoomState {
  name: string;
  participants: { identity: string; tracks: { sid: string; kind: string; subscribers: { identity: string; packets: number }[] }[] }[];
}
async function roomState(name: string): Promise<RoomState | undefined> {
  return (await fixture.service.api<RoomState[]>("GET", "/_test/rooms")).find((r) => r.name === name);
}

describe("a room of three", () => {
  test("everyone sees the others come, publish, mute, speak and go", async () => {
    const a = await joined("three", "alice");
    const b = await joined("three", "bob");
    const c = await joined("three", "carol");
    await sawEvent(a, (e) => e.kind === "participantConnected" && e.identity === "carol", "carol at alice");
    const micSid = await call<string>(a, "publishMicrophone");
    for (const page of [b, c]) {
      await sawEvent(page, (e) => e.kind === "trackSubscribed" && e.sid === micSid, "alice's microphone subscribed");
      await sawEvent(page, (e) => e.kind === "speakers" && (e.identities ?? []).includes("alice"), "alice among the speakers");
    }
    await waitFor(async () => (await call<InboundTotals>(c, "inbound")).audio.packets > 50, "alice's audio at carol");

    await call(a, "setMicrophoneMuted", true);
    await sawEvent(b, (e) => e.kind === "trackMuted" && e.sid === micSid, "the mute at bob");
    await waitFor(async () => {
      const remote = await call<{ identity: string; tracks: { sid: string; muted: boolean }[] }[]>(c, "remoteParticipants");
      return remote.find((p) => p.identity === "alice")?.tracks.find((t) => t.sid === micSid)?.muted;
    }, "the muted publication at carol");
    await call(a, "setMicrophoneMuted", false);
    await sawEvent(b, (e) => e.kind === "trackUnmuted" && e.sid === micSid, "the unmute at bob");

    await call(b, "sendData", "hello from bob");
    await sawEvent(a, (e) => e.kind === "data" && e.text === "hello from bob" && e.identity === "bob", "bob's data at alice");
    await sawEvent(c, (e) => e.kind === "data" && e.text === "hello from bob", "bob's data at carol");

    // The library reports a quality only when it changes and only once its room counts as
    // connected, so an update that came during bob's join is no event; the state still holds it.
    await waitFor(async () => {
      const remote = await call<{ identity: string; quality: string }[]>(b, "remoteParticipants");
      return remote.find((p) => p.identity === "alice")?.quality === "excellent";
    }, "alice's connection quality at bob");

    await call(a, "leave");
    await sawEvent(b, (e) => e.kind === "participantDisconnected" && e.identity === "alice", "alice gone at bob");
    await sawEvent(c, (e) => e.kind === "participantDisconnected" && e.identity === "alice", "alice gone at carol");
    const requests = await fixture.service.api<{ kind: string }[]>("GET", "/_test/requests?room=three&identity=bob");
    assert.ok(requests.some((r) => r.kind === "answer"), "bob answered the service's offer");
    await close(a, b, c);
  });

  test("a participant who joins while another speaks is told so at once", async () => {
    const a = await joined("late", "alice");
    const b = await joined("late", "bob");
    await call<string>(a, "publishMicrophone");
    await sawEvent(b, (e) => e.kind === "speakers" && (e.identities ?? []).includes("alice"), "alice among the speakers at bob");
    // Alice keeps speaking, so no change of speakers follows: only the join can tell carol.
    const c = await joined("late", "carol");
    await waitFor(async () => (await call<string[]>(c, "activeSpeakers")).includes("alice"), "alice among the speakers at carol");
    await close(a, b, c);
  });

  test("without automatic subscription nothing flows until B subscribes, and it stops when B unsubscribes", async () => {
    const a = await joined("manual", "alice");
    const b = await joined("manual", "bob", { autoSubscribe: false });
    const micSid = await call<string>(a, "publishMicrophone");
    await sawEvent(b, (e) => e.kind === "trackPublished" && e.sid === micSid, "the publication at bob");
    await new Promise((r) => setTimeout(r, 1500));
    let state = await roomState("manual");
    const track = () => state?.participants.find((p) => p.identity === "alice")?.tracks[0];
    assert.deepEqual(track()?.subscribers, [], "no subscriber before bob asks");
    assert.equal((await call<InboundTotals>(b, "inbound")).audio.packets, 0);

    await call(b, "setSubscribed", "alice", true);
    await waitFor(async () => (await call<InboundTotals>(b, "inbound")).audio.packets > 30, "audio at bob once subscribed");
    const requests = await fixture.service.api<{ kind: string }[]>("GET", "/_test/requests?room=manual&identity=bob");
    assert.ok(requests.some((r) => r.kind === "subscription"));

    await call(b, "setSubscribed", "alice", false);
    await sawEvent(b, (e) => e.kind === "trackUnsubscribed" && e.sid === micSid, "the unsubscription at bob");
    state = await roomState("manual");
    assert.deepEqual(track()?.subscribers, []);
    await close(a, b);
  });

  test("an unpublished camera disappears for the others and stops flowing", async () => {
    const a = await joined("unpublish", "alice");
    const b = await joined("unpublish", "bob");
    const cameraSid = await call<string>(a, "publishCamera", "vp8");
    await sawEvent(b, (e) => e.kind === "trackSubscribed" && e.sid === cameraSid, "the camera at bob");
    await call(a, "unpublishCamera");
    await sawEvent(b, (e) => e.kind === "trackUnpublished" && e.sid === cameraSid, "the unpublication at bob");
    const state = await roomState("unpublish");
    assert.deepEqual(state?.participants.find((p) => p.identity === "alice")?.tracks, []);
    assert.deepEqual(state?.participants.find((p) => p.identity === "bob")?.tracks, []);
    await close(a, b);
  });

  test("the service removes a participant with a reason and its client reports it", async () => {
    const a = await joined("removal", "alice");
    const b = await joined("removal", "bob");
    await fixture.service.api("POST", "/_test/remove", { room: "removal", identity: "alice", reason: "PARTICIPANT_REMOVED" });
    const disconnected = await sawEvent(a, (e) => e.kind === "disconnected", "alice's disconnect");
    assert.equal(disconnected.reason, 4 /* PARTICIPANT_REMOVED */);
    await sawEvent(b, (e) => e.kind === "participantDisconnected" && e.identity === "alice", "alice gone at bob");
    await close(a, b);
  });

  test("a participant whose socket dies is removed after the grace period", async () => {
    const a = await joined("abrupt", "alice");
    const b = await joined("abrupt", "bob");
    await fixture.service.api("POST", "/_test/close", { room: "abrupt", identity: "alice" });
    await sawEvent(b, (e) => e.kind === "participantDisconnected" && e.identity === "alice", "alice gone at bob");
    await close(a, b);
  });

  test("a second join with the same identity replaces the first", async () => {
    const first = await joined("twice", "alice");
    const b = await joined("twice", "bob");
    const second = await joined("twice", "alice");
    const gone = await sawEvent(first, (e) => e.kind === "disconnected", "the first session's disconnect");
    assert.equal(gone.reason, 2 /* DUPLICATE_IDENTITY */);
    const state = await roomState("twice");
    assert.deepEqual(state?.participants.map((p) => p.identity).sort(), ["alice", "bob"]);
    await close(first, second, b);
  });
});

describe("tokens", () => {
  const cases: { name: string; token: () => Promise<string>; text: RegExp }[] = [
    { name: "a forged one", token: () => roomToken("guarded", "mallory", { secret: "not-the-service-secret-at-all-000" }), text: /invalid token/ },
    { name: "an expired one", token: () => roomToken("guarded", "late", { ttl: -60 }), text: /invalid token.*exp/ },
    { name: "garbage", token: async () => "not-a-token", text: /invalid token/ },
  ];
  for (const { name, token, text } of cases) {
    test(`${name} is refused with the service's reason`, async () => {
      const page = await fixture.openClient();
      const result = await call<{ ok: boolean; message: string; status: number | null }>(page, "tryJoin", fixture.service.wsUrl, await token());
      assert.equal(result.ok, false);
      assert.match(result.message, text);
      assert.equal(result.status, 401);
      await close(page);
    });
  }

  test("a token for another room joins that room, not this one", async () => {
    const a = await joined("room-one", "alice");
    const b = await joined("room-two", "bob");
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await call(a, "remoteParticipants"), []);
    assert.deepEqual((await roomState("room-two"))?.participants.map((p) => p.identity), ["bob"]);
    await close(a, b);
  });
});
