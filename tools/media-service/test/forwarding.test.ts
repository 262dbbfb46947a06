import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { call, inbound, mediaFixture, waitFor } from "./harness.ts";

const fixture = mediaFixture(440);
before(() => fixture.start());
after(() => fixture.stop());
const joined = fixture.joined;

describe("forwarding between two clients", () => {
  for (const [codec, red] of [["h264", true], ["vp8", false]] as const) {
    test(`a tone (${red ? "with" : "without"} RED) and a ${codec} camera from A reach B`, async () => {
      const room = `forward-${codec}`;
      const a = await joined(room, "alice");
      const b = await joined(room, "bob");
      await call(a, "publishMicrophone", red);
      await call(a, "publishCamera", codec);
      const totals = await waitFor(async () => {
        const t = await inbound(b);
        return t.audio.packets > 50 && t.video.framesDecoded > 10 ? t : null;
      }, "audio packets and decoded frames at B");
      assert.ok(totals.audio.bytes > 0);
      // The level travels in a header extension whose id differs between the two sessions.
      await waitFor(async () => (await call<number>(b, "receivedAudioLevel", "alice")) > 0.05, "the tone's level in the packets at bob");
      const tone = await call<{ frequency: number; level: number }>(b, "dominantFrequency", "alice");
      assert.ok(Math.abs(tone.frequency - 440) < 30, `dominant frequency ${tone.frequency}`);
      const state = await fixture.service.api<{ name: string; participants: { identity: string; tracks: { codec: string; kind: string; subscribers: { packets: number }[] }[] }[] }[]>("GET", "/_test/rooms");
      const alice = state.find((r) => r.name === room)?.participants.find((p) => p.identity === "alice");
      const video = alice?.tracks.find((t) => t.kind === "video");
      assert.equal(video?.codec.toLowerCase(), `video/${codec}`);
      assert.ok((video?.subscribers[0]?.packets ?? 0) > 0);
      await a.context().close();
      await b.context().close();
    });
  }
});

interface TrackState {
  sid: string;
  kind: string;
  layers: Record<string, { packets: number }>;
  keyFrameRequests: number;
  paddingPackets: number;
  received: { packets: number; keyFrames: number };
  subscribers: { identity: string; packets: number; bytes: number; layer: string | null; nacks: { received: number; resent: number } }[];
}
async function tracksOf(room: string, identity: string): Promise<TrackState[]> {
  const state = await fixture.service.api<{ name: string; participants: { identity: string; tracks: TrackState[] }[] }[]>("GET", "/_test/rooms");
  return state.find((r) => r.name === room)?.participants.find((p) => p.identity === identity)?.tracks ?? [];
}

describe("feedback and recovery", () => {
  test("the publisher gets receiver reports and congestion feedback", async () => {
    const a = await joined("feedback", "alice");
    const b = await joined("feedback", "bob");
    await call(a, "publishCamera", "h264");
    await waitFor(async () => (await inbound(b)).video.framesDecoded > 10, "frames at bob");
    const feedback = await waitFor(async () => {
      const f = await call<{ remoteInbound: { kind: string }[]; availableOutgoingBitrate: number }>(a, "publisherFeedback");
      return f.remoteInbound.some((r) => r.kind === "video") && f.availableOutgoingBitrate > 0 ? f : null;
    }, "receiver reports and a bandwidth estimate at alice");
    assert.ok(feedback.availableOutgoingBitrate > 0);
    await a.context().close();
    await b.context().close();
  });

  test("after lost media the subscriber's key-frame request reaches the publisher and the picture comes back", async () => {
    const a = await joined("recovery", "alice");
    const b = await joined("recovery", "bob");
    const videoSid = await call<string>(a, "publishCamera", "vp8");
    await waitFor(async () => (await inbound(b)).video.framesDecoded > 20, "frames at bob");
    const before = (await tracksOf("recovery", "alice")).find((t) => t.sid === videoSid)!;
    await fixture.service.api("POST", "/_test/media", { room: "recovery", track: videoSid, drop: true });
    await new Promise((r) => setTimeout(r, 1500));
    const stalled = (await inbound(b)).video.framesDecoded;
    await fixture.service.api("POST", "/_test/media", { room: "recovery", track: videoSid, drop: false });
    await waitFor(async () => (await inbound(b)).video.framesDecoded > stalled + 20, "frames at bob after the loss");
    const after = (await tracksOf("recovery", "alice")).find((t) => t.sid === videoSid)!;
    assert.ok(after.keyFrameRequests > before.keyFrameRequests, `key-frame requests ${before.keyFrameRequests} -> ${after.keyFrameRequests}`);
    assert.ok(after.received.keyFrames > before.received.keyFrames, "a new key frame arrived");
    await a.context().close();
    await b.context().close();
  });

  test("a capped publication forwards no more than the cap", async () => {
    const a = await joined("capped", "alice");
    const b = await joined("capped", "bob");
    const videoSid = await call<string>(a, "publishCamera", "vp8");
    await waitFor(async () => (await inbound(b)).video.framesDecoded > 10, "frames at bob");
    const capBytesPerSecond = 2000;
    await fixture.service.api("POST", "/_test/media", { room: "capped", track: videoSid, capBitsPerSecond: capBytesPerSecond * 8 });
    const forwarded = async () => (await tracksOf("capped", "alice")).find((t) => t.sid === videoSid)!.subscribers[0]!.bytes;
    const startBytes = await forwarded();
    const startedAt = Date.now();
    await new Promise((r) => setTimeout(r, 3000));
    const bytes = (await forwarded()) - startBytes;
    const allowed = ((Date.now() - startedAt) / 1000 + 1) * capBytesPerSecond;
    assert.ok(bytes <= allowed, `${bytes} bytes forwarded, at most ${allowed} allowed`);
    await fixture.service.api("POST", "/_test/media", { room: "capped", track: videoSid });
    await waitFor(async () => (await forwarded()) - startBytes > allowed * 2, "the full rate again");
    await a.context().close();
    await b.context().close();
  });

  test("loss on the publisher's connection makes its quality poor and it send less", async () => {
    const a = await joined("adapt", "alice");
    const b = await joined("adapt", "bob");
    await call(a, "publishCamera", "vp8");
    await waitFor(async () => (await inbound(b)).video.framesDecoded > 30, "frames at bob");
    const estimate = async () => (await call<{ availableOutgoingBitrate: number }>(a, "publisherFeedback")).availableOutgoingBitrate;
    await new Promise((r) => setTimeout(r, 3000));
    const before = await estimate();
    await fixture.service.api("POST", "/_test/loss", { room: "adapt", identity: "alice", fraction: 0.4 });
    await waitFor(
      async () => (await call<{ identity?: string; quality?: string }[]>(b, "eventsOf", "quality")).some((e) => e.identity === "alice" && e.quality === "poor"),
      "alice's quality to become poor at bob",
    );
    const lowered = await waitFor(async () => {
      const now = await estimate();
      return now > 0 && now < before * 0.7 ? now : null;
    }, `alice's estimate to fall below ${before * 0.7}`);
    assert.ok(lowered < before);
    await fixture.service.api("POST", "/_test/loss", { room: "adapt", identity: "alice", fraction: 0 });
    await a.context().close();
    await b.context().close();
  });
});

describe("simulcast", () => {
  test("one layer is forwarded, and the one that fits the view when the view shrinks", async () => {
    const a = await joined("simulcast", "alice");
    const b = await joined("simulcast", "bob", { adaptiveStream: true });
    const videoSid = await call<string>(a, "publishCamera", "h264", true);
    await waitFor(async () => (await inbound(b)).video.framesDecoded > 10, "frames at bob");
    // The camera sends two layers here: "q" (320 wide) and "h" (640 wide); the view is 640 wide.
    const layerAtBob = async (): Promise<string | null | undefined> =>
      (await tracksOf("simulcast", "alice")).find((x) => x.sid === videoSid)?.subscribers[0]?.layer;
    await waitFor(async () => (await layerAtBob()) === "h", "the 640-wide layer for the 640-wide view");
    const track = (await tracksOf("simulcast", "alice")).find((x) => x.sid === videoSid)!;
    assert.ok(Object.values(track.layers).filter((l) => l.packets > 0).length > 1, "both layers arrive");
    await call(b, "resizeVideos", 80);
    await waitFor(async () => (await layerAtBob()) === "q", "the small layer for the small view");
    const decoded = (await inbound(b)).video.framesDecoded;
    await waitFor(async () => (await inbound(b)).video.framesDecoded > decoded + 10, "frames after the layer change");
    await a.context().close();
    await b.context().close();
  });
});

type InboundVideo = { width: number; height: number; framesDecoded: number; freezeCount: number; packetsLost: number; nackCount: number };
const inboundVideo = (page: Parameters<typeof call>[0], identity: string) => call<InboundVideo | null>(page, "inboundVideo", identity);

describe("a browser publisher's video arrives whole", () => {
  test("the camera as the front end publishes it reaches its full size, and its padding leaves no gap at the subscriber", async () => {
    const a = await joined("whole", "alice");
    const b = await joined("whole", "bob");
    const videoSid = await call<string>(a, "publishAppCamera");
    // The top layer is sent only once the browser's estimate has risen far enough.
    await waitFor(async () => ((await inboundVideo(b, "alice"))?.width ?? 0) >= 1280, "the 1280-wide layer at bob");
    // The browser probes with empty padding packets on the video stream itself; the service
    // forwards none, and bob must not take them for lost packets.
    const padding = await waitFor(async () => {
      const track = (await tracksOf("whole", "alice")).find((t) => t.sid === videoSid);
      return (track?.paddingPackets ?? 0) >= 200 ? track!.paddingPackets : null;
    }, "padding from alice");
    const seen = (await inboundVideo(b, "alice"))!;
    assert.ok(seen.packetsLost <= 5, `bob lost ${seen.packetsLost} packets while alice sent ${padding} padding packets`);
    assert.equal(seen.freezeCount, 0);
    await a.context().close();
    await b.context().close();
  });

  test("packets lost on the way to a subscriber are sent again when it asks", async () => {
    const a = await joined("resend", "alice");
    const b = await joined("resend", "bob");
    const videoSid = await call<string>(a, "publishCamera", "h264");
    await waitFor(async () => ((await inboundVideo(b, "alice"))?.framesDecoded ?? 0) > 10, "frames at bob");
    const before = (await inboundVideo(b, "alice"))!;
    await fixture.service.api("POST", "/_test/loss", { room: "resend", identity: "bob", fraction: 0.1, way: "out" });
    const resent = await waitFor(async () => {
      const nacks = (await tracksOf("resend", "alice")).find((t) => t.sid === videoSid)?.subscribers[0]?.nacks;
      return (nacks?.resent ?? 0) >= 20 ? nacks!.resent : null;
    }, "packets sent again to bob");
    await fixture.service.api("POST", "/_test/loss", { room: "resend", identity: "bob", fraction: 0, way: "out" });
    const after = (await inboundVideo(b, "alice"))!;
    // What was sent again arrived (bar the tenth lost once more): most losses were mended.
    assert.ok(after.packetsLost - before.packetsLost < resent / 2, `lost ${after.packetsLost - before.packetsLost}, sent again ${resent}`);
    await waitFor(async () => (await inboundVideo(b, "alice"))!.framesDecoded > after.framesDecoded + 10, "frames at bob after the loss");
    await a.context().close();
    await b.context().close();
  });

  test("a viewer that subscribes and unsubscribes 20 times a second: a few key-frame requests a second reach the publisher, and the last subscription shows", async () => {
    const a = await joined("storm", "alice");
    const b = await joined("storm", "bob", { autoSubscribe: false });
    const videoSid = await call<string>(a, "publishCamera", "h264");
    await waitFor(async () => (await call<{ sid: string }[]>(b, "eventsOf", "trackPublished")).some((e) => e.sid === videoSid), "alice's camera announced to bob");
    const requestsBefore = (await tracksOf("storm", "alice")).find((t) => t.sid === videoSid)!.keyFrameRequests;
    const began = Date.now();
    for (let i = 0; i < 40; i += 1) {
      await call(b, "setSubscribed", "alice", true);
      await new Promise((r) => setTimeout(r, 25));
      await call(b, "setSubscribed", "alice", false);
      await new Promise((r) => setTimeout(r, 25));
    }
    await call(b, "setSubscribed", "alice", true);
    await waitFor(async () => ((await inboundVideo(b, "alice"))?.framesDecoded ?? 0) > 10, "frames at bob after the storm");
    const seconds = (Date.now() - began) / 1000;
    const requests = (await tracksOf("storm", "alice")).find((t) => t.sid === videoSid)!.keyFrameRequests - requestsBefore;
    assert.ok(requests >= 1 && requests <= Math.ceil(seconds / 0.3) + 1, `${requests} key-frame requests in ${seconds.toFixed(1)} s`);
    await a.context().close();
    await b.context().close();
  });
});
