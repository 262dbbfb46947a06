// The signalling protocol spoken by hand over a plain WebSocket: what the join carries, the
// validate paths, and bad input that must leave the service and the others unharmed.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { JoinResponse, ParticipantInfo_State, Ping, SessionDescription, SignalRequest, SignalResponse, SignalTarget, UpdateSubscription } from "@livekit/protocol";
import { WebSocket } from "ws";
import { launchMediaBrowser, roomToken, startService, waitFor, type RunningService } from "./harness.ts";

/** A signalling client that keeps every response it receives. */
class RawClient {
  readonly received: SignalResponse[] = [];
  closed: { code: number } | null = null;
  private constructor(readonly ws: WebSocket) {
    ws.on("message", (data, isBinary) =>
      this.received.push(
        isBinary ? SignalResponse.fromBinary(new Uint8Array(data as Buffer)) : SignalResponse.fromJsonString(String(data), { ignoreUnknownFields: true }),
      ),
    );
    ws.on("close", (code) => (this.closed = { code }));
  }

  static async connect(service: RunningService, room: string, identity: string): Promise<RawClient> {
    const ws = new WebSocket(`${service.wsUrl}/rtc?access_token=${await roomToken(room, identity)}&auto_subscribe=1&protocol=16`);
    // The join can arrive in the same read as the upgrade, so listen before the socket opens.
    const client = new RawClient(ws);
    await new Promise((resolve, reject) => {
      ws.once("open", resolve);
      ws.once("error", reject);
    });
    await client.next("join");
    return client;
  }

  send(message: SignalRequest["message"]): void {
    this.ws.send(new SignalRequest({ message }).toBinary());
  }

  next<K extends NonNullable<SignalResponse["message"]["case"]>>(kind: K, after = 0): Promise<Extract<SignalResponse["message"], { case: K }>["value"]> {
    return waitFor(() => this.received.slice(after).find((r) => r.message.case === kind)?.message.value, `a ${kind} message`) as never;
  }

  /** Whether the service still answers this client. */
  async alive(): Promise<boolean> {
    const mark = this.received.length;
    const timestamp = BigInt(Date.now());
    this.send({ case: "pingReq", value: new Ping({ timestamp }) });
    const pong = await this.next("pongResp", mark);
    return pong.lastPingTimestamp === timestamp;
  }
}

let service: RunningService;
before(async () => {
  service = await startService(["--test-api"]);
});
after(async () => {
  await service?.stop();
});

describe("joining", () => {
  test("the join response carries what the client checks, and the subscriber offer follows", async () => {
    const a = await RawClient.connect(service, "proto", "alice");
    const b = await RawClient.connect(service, "proto", "bob");
    const join = b.received[0]?.message.value as JoinResponse;
    assert.match(join.participant?.sid ?? "", /^PA_/);
    assert.equal(join.participant?.identity, "bob");
    assert.equal(join.participant?.permission?.canPublish, true);
    assert.ok(join.serverVersion.length > 0);
    assert.ok(join.pingInterval > 0 && join.pingTimeout > join.pingInterval);
    assert.equal(join.subscriberPrimary, true);
    assert.equal(join.room?.name, "proto");
    assert.deepEqual(join.otherParticipants.map((p) => p.identity), ["alice"]);
    const offer = await b.next("offer");
    assert.equal(offer.type, "offer");
    assert.match(offer.sdp, /m=application/);
    const update = await a.next("update");
    assert.equal(update.participants[0]?.identity, "bob");
    a.ws.close();
    b.ws.close();
  });

  test("a participant whose socket dies is removed after the grace period, not before", async () => {
    const a = await RawClient.connect(service, "grace", "alice");
    const b = await RawClient.connect(service, "grace", "bob");
    const mark = b.received.length;
    a.ws.terminate();
    const closedAt = Date.now();
    const update = await waitFor(
      () => b.received.slice(mark).find((r) => r.message.case === "update" && r.message.value.participants.some((p) => p.identity === "alice" && p.state === ParticipantInfo_State.DISCONNECTED)),
      "alice's removal at bob",
    );
    assert.ok(update);
    assert.ok(Date.now() - closedAt >= 1500, "removed only after the grace period");
    b.ws.close();
  });

  test("a client that stops pinging is cut off after the ping time-out", async () => {
    const silent = await RawClient.connect(service, "silent", "alice");
    const b = await RawClient.connect(service, "silent", "bob");
    const timeout = (silent.received[0]?.message.value as JoinResponse).pingTimeout;
    const pinging = setInterval(() => void b.alive().catch(() => undefined), 2000);
    try {
      await waitFor(() => silent.closed, "the silent client's socket to close", (timeout + 5) * 1000);
      await b.next("update", 1);
      await waitFor(
        () => b.received.some((r) => r.message.case === "update" && r.message.value.participants.some((p) => p.identity === "alice" && p.state === ParticipantInfo_State.DISCONNECTED)),
        "alice's removal at bob",
      );
      assert.equal(b.closed, null, "the pinging client stays");
    } finally {
      clearInterval(pinging);
      b.ws.close();
    }
  });

  test("a client that speaks JSON is answered in JSON", async () => {
    const a = await RawClient.connect(service, "json", "alice");
    const texts: string[] = [];
    a.ws.on("message", (data, isBinary) => !isBinary && texts.push(String(data)));
    a.ws.send(new SignalRequest({ message: { case: "pingReq", value: new Ping({ timestamp: 42n }) } }).toJsonString());
    const pong = await a.next("pongResp");
    assert.equal(pong.lastPingTimestamp, 42n);
    assert.match(texts[0] ?? "", /"pongResp"/);
    a.ws.close();
  });

  test("the validate paths answer as the client library expects", async () => {
    const good = await roomToken("proto", "carol");
    const valid = await fetch(`${service.url}/rtc/validate?access_token=${good}`);
    assert.equal(valid.status, 200);
    const forged = await fetch(`${service.url}/rtc/validate?access_token=${await roomToken("proto", "x", { secret: "wrong-secret-wrong-secret-wrong-00" })}`);
    assert.equal(forged.status, 401);
    assert.match(await forged.text(), /invalid token/);
    const single = await fetch(`${service.url}/rtc/v1/validate?access_token=${good}`);
    assert.equal(single.status, 404);
    assert.doesNotMatch(await single.text(), /requested room does not exist/);
    const upgrade = new WebSocket(`${service.wsUrl}/rtc/v1?access_token=${good}`);
    const status = await new Promise<number>((resolve) => upgrade.on("unexpected-response", (_req, res) => resolve(res.statusCode ?? 0)));
    assert.equal(status, 404);
  });

  test("the test API is refused unless the service was started with it", async () => {
    const plain = await startService();
    const response = await fetch(`${plain.url}/_test/rooms`);
    assert.equal(response.status, 404);
    assert.match(await response.text(), /--test-api/);
    await plain.stop();
  });
});

describe("bad input", () => {
  const cases: { name: string; act: (client: RawClient) => void; logged: RegExp }[] = [
    { name: "a malformed protobuf frame", act: (c) => c.ws.send(Buffer.from([0xff, 0xff, 0xff, 0x01, 0x02])), logged: /malformed signalling frame/ },
    { name: "a request of an unknown kind", act: (c) => c.ws.send(Buffer.from([0xf8, 0x06, 0x01])), logged: /unknown kind/ },
    {
      name: "an offer that is not a session description",
      act: (c) => c.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp: "hello", id: 1 }) }),
      logged: /not a session description/,
    },
    {
      name: "a candidate for a connection that is not negotiated",
      act: (c) => c.send({ case: "trickle", value: { candidateInit: JSON.stringify({ candidate: "candidate:1 1 udp 1 127.0.0.1 9 typ host", sdpMid: "0" }), target: SignalTarget.PUBLISHER } as never }),
      logged: /connection that is not negotiated/,
    },
    { name: "a candidate that is not JSON", act: (c) => c.send({ case: "trickle", value: { candidateInit: "{", target: SignalTarget.SUBSCRIBER } as never }), logged: /not JSON/ },
    {
      name: "a subscription to a track that does not exist",
      act: (c) => c.send({ case: "subscription", value: new UpdateSubscription({ trackSids: ["TR_missing"], subscribe: true }) }),
      logged: /TR_missing, which does not exist/,
    },
  ];
  for (const { name, act, logged } of cases) {
    test(`${name} is ignored with a log line`, async () => {
      const a = await RawClient.connect(service, "bad", "alice");
      const b = await RawClient.connect(service, "bad", "bob");
      act(a);
      await waitFor(() => logged.test(service.output()), `the log line ${logged}`);
      assert.ok(await a.alive(), "the sender is still served");
      assert.ok(await b.alive(), "the others are still served");
      a.ws.close();
      b.ws.close();
    });
  }

  test("a huge frame closes only that socket", async () => {
    const a = await RawClient.connect(service, "huge", "alice");
    const b = await RawClient.connect(service, "huge", "bob");
    a.ws.send(Buffer.alloc(4 << 20, 1));
    await waitFor(() => a.closed, "the sender's socket to close");
    assert.equal(a.closed?.code, 1009);
    assert.ok(await b.alive());
    await b.next("update", 1);
    b.ws.close();
  });
});

describe("offers of other clients", () => {
  // GStreamer's webrtcbin offers the later sections of its bundle as "bundle-only" with port 0 and
  // may add receive-only sections; Chromium stands in for it here with such an offer.
  test("an offer with a receive-only section and bundle-only sections gets an answer the client accepts", async () => {
    const browser = await launchMediaBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(`${service.url}/`);
      const offer = await page.evaluate(async () => {
        const pc = new RTCPeerConnection();
        (globalThis as never as { pc: RTCPeerConnection }).pc = pc;
        const stream = await navigator.mediaDevices.getUserMedia({ video: true });
        pc.addTransceiver(stream.getVideoTracks()[0]!, { direction: "sendonly", streams: [stream] });
        pc.addTransceiver("audio", { direction: "recvonly" });
        const description = await pc.createOffer();
        await pc.setLocalDescription(description);
        return description.sdp!;
      });
      const sections = offer.split(/\r\n(?=m=)/);
      const bundleOnly = sections.map((section, i) =>
        i >= 2 ? section.replace(/^m=(\w+) 9 /, "m=$1 0 ").replace(/\r\na=mid:/, "\r\na=bundle-only\r\na=mid:") : section,
      ).join("\r\n");
      assert.match(bundleOnly, /m=audio 0 [^]*a=bundle-only/);
      const client = await RawClient.connect(service, "webrtcbin-like", "native");
      client.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp: bundleOnly, id: 7 }) });
      const answer = await client.next("answer");
      assert.equal(answer.id, 7);
      const accepted = await page.evaluate(async (sdp) => {
        try {
          await (globalThis as never as { pc: RTCPeerConnection }).pc.setRemoteDescription({ type: "answer", sdp });
          return "accepted";
        } catch (err) {
          return String(err);
        }
      }, answer.sdp);
      assert.equal(accepted, "accepted");
      assert.match(answer.sdp, /m=audio [1-9][^]*a=sendonly/, "the receive-only section has a sending partner");
      client.ws.close();
    } finally {
      await browser.close();
    }
  });
});
