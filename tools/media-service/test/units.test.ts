import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { TrackInfo, UpdateTrackSettings, VideoLayer, VideoQuality } from "@livekit/protocol";
import { AccessToken } from "livekit-server-sdk";
import { isKeyFrame } from "../src/keyFrames.ts";
import { chooseLayer } from "../src/room.ts";
import { acceptBundleOnly, bundleAsOffered, receiveOnlyKinds, rejectedWithBundleIce } from "../src/sdpFixes.ts";
import { SequenceRewriter } from "../src/sequenceRewriter.ts";
import { TokenChecker } from "../src/tokens.ts";
import { encodeTransportFeedback, TransportFeedback } from "../src/transportFeedback.ts";

const key = "unit-key";
const secret = "unit-secret-unit-secret-unit-secret";

async function token(grant: Record<string, unknown>, options: { identity?: string; ttl?: number; key?: string } = {}): Promise<string> {
  const t = new AccessToken(options.key ?? key, secret, { identity: options.identity ?? "alice", ttl: options.ttl ?? 60 });
  t.addGrant(grant);
  return t.toJwt();
}

describe("token checks", () => {
  const checker = new TokenChecker(key, secret);
  test("a good token gives its room, identity and rights", async () => {
    const grant = await checker.check(await token({ roomJoin: true, room: "r1", canPublish: false, canSubscribe: true }));
    assert.deepEqual(
      { room: grant.room, identity: grant.identity, canPublish: grant.canPublish, canSubscribe: grant.canSubscribe, data: grant.canPublishData },
      { room: "r1", identity: "alice", canPublish: false, canSubscribe: true, data: true },
    );
  });
  test("neither publish nor subscribe named means both", async () => {
    const grant = await checker.check(await token({ roomJoin: true, room: "r1" }));
    assert.equal(grant.canPublish && grant.canSubscribe, true);
  });
  const refused: [string, () => Promise<string | null>, RegExp][] = [
    ["no token", async () => null, /no permissions/],
    ["an expired token", () => token({ roomJoin: true, room: "r1" }, { ttl: -5 }), /invalid token.*"exp"/],
    ["another key's token", () => token({ roomJoin: true, room: "r1" }, { key: "other" }), /invalid token.*"iss"/],
    ["a token without a room", () => token({ roomJoin: true }), /grants no room/],
    ["a token that may not join", () => token({ room: "r1" }), /grants no room/],
    ["a token with a changed payload", async () => {
      const [head, , sig] = (await token({ roomJoin: true, room: "r1" })).split(".");
      const body = Buffer.from(JSON.stringify({ sub: "eve", iss: key, exp: 9e9, video: { roomJoin: true, room: "r1" } })).toString("base64url");
      return `${head}.${body}.${sig}`;
    }, /invalid token.*signature/],
  ];
  for (const [name, make, text] of refused) {
    test(`${name} is refused with 401`, async () => {
      await assert.rejects(checker.check(await make()), (err: { status: number; message: string }) => err.status === 401 && text.test(err.message));
    });
  }
});

describe("key frames", () => {
  const cases: [string, string, number[], boolean][] = [
    ["VP8 key frame, no extension", "video/VP8", [0x10, 0x00, 0x9d, 0x01], true],
    ["VP8 inter frame", "video/VP8", [0x10, 0x01], false],
    ["VP8 key frame after a two-byte picture id", "video/VP8", [0x90, 0x80, 0x81, 0x23, 0x00], true],
    ["VP8 continuation of a frame", "video/VP8", [0x00, 0x00], false],
    ["H.264 IDR unit", "video/H264", [0x65, 0x88], true],
    ["H.264 parameter set", "video/H264", [0x67, 0x42], true],
    ["H.264 non-IDR slice", "video/H264", [0x41, 0x9a], false],
    ["H.264 STAP-A holding SPS and PPS", "video/H264", [0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x01, 0x68], true],
    ["H.264 FU-A start of an IDR", "video/H264", [0x7c, 0x85, 0x00], true],
    ["H.264 FU-A middle of an IDR", "video/H264", [0x7c, 0x05, 0x00], false],
    ["audio never", "audio/opus", [0x10, 0x00], false],
  ];
  for (const [name, mime, bytes, expected] of cases) {
    test(name, () => assert.equal(isKeyFrame(mime, Buffer.from(bytes)), expected));
  }
});

describe("a subscriber's sequence numbers", () => {
  // Each step: a restart at an incoming number, or an incoming packet (padding or not) and the
  // number it goes out with (null: not sent).
  type Step = { restart: number } | { seq: number; padding?: boolean; out: number | null };
  const cases: [string, Step[]][] = [
    ["media in order keeps its numbers", [{ restart: 100 }, { seq: 100, out: 100 }, { seq: 101, out: 101 }, { seq: 102, out: 102 }]],
    [
      "padding in order is left out and the numbers close over it",
      [{ restart: 100 }, { seq: 100, out: 100 }, { seq: 101, padding: true, out: null }, { seq: 102, padding: true, out: null }, { seq: 103, out: 101 }],
    ],
    [
      "a packet missing on the way in keeps its place, fills it when it comes, and goes only once",
      [{ restart: 100 }, { seq: 100, out: 100 }, { seq: 102, out: 102 }, { seq: 101, out: 101 }, { seq: 101, out: null }],
    ],
    [
      "a late padding packet fills its held place",
      [{ restart: 100 }, { seq: 100, out: 100 }, { seq: 101, padding: true, out: null }, { seq: 103, out: 102 }, { seq: 102, padding: true, out: 101 }],
    ],
    [
      "numbers wrap at 16 bits",
      [{ restart: 65534 }, { seq: 65534, out: 65534 }, { seq: 65535, padding: true, out: null }, { seq: 0, out: 65535 }, { seq: 1, out: 0 }],
    ],
    [
      "a restart goes on after the last number sent, and what came before it is not sent",
      [{ restart: 100 }, { seq: 100, out: 100 }, { seq: 101, out: 101 }, { restart: 5000 }, { seq: 5000, out: 102 }, { seq: 4999, out: null }, { seq: 5001, out: 103 }],
    ],
    ["nothing is sent before the first run", [{ seq: 7, out: null }, { restart: 8 }, { seq: 7, out: null }, { seq: 8, out: 8 }]],
    [
      "of a long run of missing numbers only the latest places are held",
      [{ restart: 0 }, { seq: 0, out: 0 }, { seq: 3000, out: 3000 }, { seq: 100, out: null }, { seq: 2990, out: 2990 }],
    ],
  ];
  for (const [name, steps] of cases) {
    test(name, () => {
      const rewriter = new SequenceRewriter();
      const outs = steps.map((step) => ("restart" in step ? (rewriter.restartAt(step.restart), undefined) : rewriter.map(step.seq, step.padding ?? false)));
      const expected = steps.map((step) => ("restart" in step ? undefined : step.out));
      assert.deepEqual(outs, expected);
    });
  }
});

describe("simulcast layer choice", () => {
  const info = new TrackInfo({
    layers: [
      new VideoLayer({ quality: VideoQuality.LOW, width: 320, height: 180 }),
      new VideoLayer({ quality: VideoQuality.MEDIUM, width: 640, height: 360 }),
      new VideoLayer({ quality: VideoQuality.HIGH, width: 1280, height: 720 }),
    ],
  });
  const cases: [string, string[], Partial<UpdateTrackSettings>, string | null][] = [
    ["a small view gets the low layer", ["q", "h", "f"], { width: 300, height: 170 }, "q"],
    ["a middle view gets the middle layer", ["q", "h", "f"], { width: 600, height: 340 }, "h"],
    ["a big view gets the top layer", ["q", "h", "f"], { width: 1920, height: 1080 }, "f"],
    ["quality asked without a size", ["q", "h", "f"], { quality: VideoQuality.MEDIUM }, "h"],
    ["the top layer missing gives the best there is", ["q", "h"], { width: 1920 }, "h"],
    ["one layer is all there is", [""], { width: 100 }, ""],
  ];
  for (const [name, arriving, settings, expected] of cases) {
    test(name, () => assert.equal(chooseLayer(info, arriving, new UpdateTrackSettings({ quality: VideoQuality.HIGH, ...settings })), expected));
  }
});

describe("offer fixes", () => {
  const offer = [
    "v=0", "o=- 1 1 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE video0 audio1",
    "m=video 9 UDP/TLS/RTP/SAVPF 96", "a=mid:video0", "a=sendonly",
    "m=audio 0 UDP/TLS/RTP/SAVPF 97", "a=bundle-only", "a=mid:audio1", "a=recvonly", "",
  ].join("\r\n");
  test("bundle-only sections get a live port", () => {
    const fixed = acceptBundleOnly(offer);
    assert.match(fixed, /m=audio 9 UDP/);
    assert.match(fixed, /m=video 9 UDP/);
  });
  test("receive-only sections are found by kind", () => assert.deepEqual(receiveOnlyKinds(offer), ["audio"]));
  test("an answer's rejected section takes the bundle's ICE credentials and loses its candidates; the others keep theirs", () => {
    const answer = [
      "v=0",
      "a=group:BUNDLE 0",
      "m=application 44126 UDP/DTLS/SCTP webrtc-datachannel",
      "a=candidate:1 1 udp 2122260223 127.0.0.1 44126 typ host",
      "a=ice-ufrag:yb/1",
      "a=ice-pwd:o6oxlaL0pkpxgAGeKPPEYRsF",
      "a=mid:0",
      "m=video 0 UDP/TLS/RTP/SAVPF 102",
      "a=ice-ufrag:XiGm",
      "a=ice-pwd:IeaWnewpasswordforthisone",
      "a=ice-options:trickle",
      "a=mid:10",
      "a=inactive",
      "",
    ].join("\r\n");
    const fixed = rejectedWithBundleIce(answer);
    assert.deepEqual(fixed.match(/a=ice-(ufrag|pwd):\S+/g), [
      "a=ice-ufrag:yb/1",
      "a=ice-pwd:o6oxlaL0pkpxgAGeKPPEYRsF",
      "a=ice-ufrag:yb/1",
      "a=ice-pwd:o6oxlaL0pkpxgAGeKPPEYRsF",
    ]);
    assert.equal(fixed.match(/a=candidate/g)?.length, 1);
    assert.ok(fixed.endsWith("a=ice-options:trickle\r\na=mid:10\r\na=inactive\r\n"), fixed);
  });
  test("the answer bundles only what the offer bundles: a stopped section stays out", () => {
    const stopped = offer.replace("a=group:BUNDLE video0 audio1", "a=group:BUNDLE video0");
    const answer = ["v=0", "a=group:BUNDLE video0 audio1", "m=video 9 UDP/TLS/RTP/SAVPF 96", "a=mid:video0", ""].join("\r\n");
    assert.match(bundleAsOffered(stopped, answer), /a=group:BUNDLE video0\r\n/);
    assert.equal(bundleAsOffered(offer, answer), answer);
  });
});

describe("transport-wide feedback", () => {
  /** Reads a report back as the draft describes it: each packet's arrival (µs) or null when lost. */
  function decode(packet: Buffer) {
    assert.equal(packet[0]! & 0x1f, 15);
    assert.equal(packet[1], 205);
    assert.equal((packet.readUInt16BE(2) + 1) * 4, packet.length, "the length field covers the packet");
    const padding = packet[0]! & 0x20 ? packet[packet.length - 1]! : 0;
    const base = packet.readUInt16BE(12);
    const count = packet.readUInt16BE(14);
    let time = packet.readUIntBE(16, 3) * 64_000;
    const symbols: number[] = [];
    let at = 20;
    while (symbols.length < count) {
      const chunk = packet.readUInt16BE(at);
      at += 2;
      if (chunk & 0x8000) {
        const two = (chunk & 0x4000) !== 0;
        for (let i = 0; i < (two ? 7 : 14); i += 1) symbols.push(two ? (chunk >> (12 - 2 * i)) & 3 : (chunk >> (13 - i)) & 1);
      } else {
        for (let i = 0; i < (chunk & 0x1fff); i += 1) symbols.push((chunk >> 13) & 3);
      }
    }
    const arrivals: { sequence: number; arrivalUs: number | null }[] = [];
    for (let i = 0; i < count; i += 1) {
      const symbol = symbols[i]!;
      if (symbol === 0) {
        arrivals.push({ sequence: (base + i) & 0xffff, arrivalUs: null });
        continue;
      }
      time += (symbol === 1 ? packet.readUInt8(at) : packet.readInt16BE(at)) * 250;
      at += symbol;
      arrivals.push({ sequence: (base + i) & 0xffff, arrivalUs: time });
    }
    assert.ok(at <= packet.length - padding, "the deltas end before the padding");
    return { base, count, arrivals, feedbackCount: packet[19] };
  }

  const cases: { name: string; arrivals: { sequence: number; arrivalUs: number | null }[] }[] = [
    { name: "one packet", arrivals: [{ sequence: 7, arrivalUs: 1_000_000 }] },
    {
      name: "a burst with a loss across the sequence wrap",
      arrivals: [
        { sequence: 65534, arrivalUs: 5_000_250 },
        { sequence: 65535, arrivalUs: null },
        { sequence: 0, arrivalUs: 5_001_000 },
        { sequence: 1, arrivalUs: 5_001_000 },
      ],
    },
    {
      name: "a queue building up, then a gap longer than a small delta",
      arrivals: Array.from({ length: 23 }, (_, i) => ({ sequence: 100 + i, arrivalUs: i === 22 ? 9_300_000 : 9_000_000 + i * (1000 + i * 250) })),
    },
    { name: "everything lost but the last", arrivals: [...Array.from({ length: 9 }, (_, i) => ({ sequence: 40 + i, arrivalUs: null })), { sequence: 49, arrivalUs: 64_000 }] },
  ];
  for (const c of cases) {
    test(`${c.name}: every arrival reads back to within a tick`, () => {
      const decoded = decode(encodeTransportFeedback(0x11223344, 0x55667788, 3, c.arrivals));
      assert.equal(decoded.base, c.arrivals[0]!.sequence);
      assert.equal(decoded.count, c.arrivals.length);
      assert.equal(decoded.feedbackCount, 3);
      decoded.arrivals.forEach((read, i) => {
        const sent = c.arrivals[i]!;
        assert.equal(read.sequence, sent.sequence);
        if (sent.arrivalUs === null) assert.equal(read.arrivalUs, null);
        else assert.ok(Math.abs(read.arrivalUs! - sent.arrivalUs) <= 125, `${read.arrivalUs} for ${sent.arrivalUs}`);
      });
    });
  }

  test("the reports of a connection cover every sequence number once, gaps as lost", () => {
    const reports: Buffer[] = [];
    const feedback = new TransportFeedback((packet) => reports.push(packet), 1);
    for (const sequence of [65533, 65534, 0, 1]) feedback.record(sequence, 9);
    feedback.report();
    // Late: already reported as lost.
    feedback.record(65535, 9);
    for (const sequence of [2, 4]) feedback.record(sequence, 9);
    feedback.report();
    feedback.close();
    const read = reports.map(decode);
    assert.deepEqual(
      read.flatMap((r) => r.arrivals.map((a) => [a.sequence, a.arrivalUs !== null])),
      [[65533, true], [65534, true], [65535, false], [0, true], [1, true], [2, true], [3, false], [4, true]],
    );
    assert.deepEqual(read.map((r) => r.feedbackCount), [0, 1]);
  });
});
