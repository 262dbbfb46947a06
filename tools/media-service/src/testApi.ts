import type { IncomingMessage, ServerResponse } from "node:http";
import { DisconnectReason, TrackType } from "@livekit/protocol";
import { forwardingDelays } from "./delayStats.ts";
import { log } from "./log.ts";
import type { Room } from "./room.ts";

/** The control API for tests: what the rooms hold and forward, and faults to inject. */
export async function handleTestApi(
  req: IncomingMessage,
  res: ServerResponse,
  url: URL,
  rooms: Map<string, Room>,
  forget: (room: Room) => void,
): Promise<void> {
  const reply = (status: number, body: unknown): void => {
    res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
  };
  const route = `${req.method} ${url.pathname}`;
  if (route === "GET /_test/rooms") {
    reply(200, [...rooms.values()].map(describeRoom));
    return;
  }
  if (route === "GET /_test/delays") {
    reply(200, forwardingDelays.summary());
    return;
  }
  if (route === "GET /_test/process") {
    const cpu = process.cpuUsage();
    reply(200, { cpuSeconds: (cpu.user + cpu.system) / 1e6, rssBytes: process.memoryUsage().rss });
    return;
  }
  if (route === "POST /_test/delays/reset") {
    forwardingDelays.reset();
    reply(200, {});
    return;
  }
  if (req.method !== "POST" && route !== "GET /_test/requests") {
    reply(404, { error: `no such test call: ${route}` });
    return;
  }
  const body = req.method === "POST" ? await readJson(req) : Object.fromEntries(url.searchParams);
  if (body === null) {
    reply(400, { error: "the body is not a JSON object" });
    return;
  }
  const room = rooms.get(String(body.room ?? ""));
  const participant = room?.byIdentity(String(body.identity ?? ""));
  switch (url.pathname) {
    case "/_test/requests":
      if (!participant) return reply(404, { error: "no such participant" });
      reply(200, participant.requests);
      return;
    case "/_test/remove": {
      if (!room || !participant) return reply(404, { error: "no such participant" });
      const reason = DisconnectReason[String(body.reason ?? "PARTICIPANT_REMOVED") as keyof typeof DisconnectReason];
      if (typeof reason !== "number") return reply(400, { error: `unknown reason ${body.reason}` });
      room.remove(participant, reason, true);
      forget(room);
      reply(200, {});
      return;
    }
    case "/_test/close":
      if (!participant) return reply(404, { error: "no such participant" });
      log(`test: closing the socket of ${participant.identity} abruptly`);
      participant.socket.terminate();
      reply(200, {});
      return;
    case "/_test/loss": {
      if (!participant) return reply(404, { error: "no such participant" });
      const fraction = typeof body.fraction === "number" ? body.fraction : NaN;
      if (!(fraction >= 0 && fraction < 1)) return reply(400, { error: "fraction must be at least 0 and below 1" });
      const way = body.way ?? "in";
      if (way !== "in" && way !== "out") return reply(400, { error: 'way must be "in" or "out"' });
      participant.setLoss(way, fraction);
      reply(200, {});
      return;
    }
    case "/_test/incoming-cap": {
      if (!participant) return reply(404, { error: "no such participant" });
      const cap = typeof body.bitsPerSecond === "number" ? body.bitsPerSecond : NaN;
      if (!(cap >= 0)) return reply(400, { error: "bitsPerSecond must be a number of at least 0" });
      participant.setIncomingCap(cap);
      reply(200, {});
      return;
    }
    case "/_test/media": {
      const found = room?.findTrack(String(body.track ?? ""));
      if (!found) return reply(404, { error: "no such track" });
      found.forwarder.dropping = body.drop === true;
      found.forwarder.capBitsPerSecond = typeof body.capBitsPerSecond === "number" ? body.capBitsPerSecond : 0;
      reply(200, {});
      return;
    }
    default:
      reply(404, { error: `no such test call: ${route}` });
  }
}

function describeRoom(room: Room): unknown {
  return {
    name: room.name,
    sid: room.sid,
    participants: [...room.participants.values()].map((p) => ({
      sid: p.sid,
      identity: p.identity,
      autoSubscribe: p.autoSubscribe,
      adaptiveStream: p.adaptiveStream,
      tracks: [...p.publications.values()].map(({ info, forwarder }) => ({
        sid: info.sid,
        kind: info.type === TrackType.AUDIO ? "audio" : "video",
        source: info.source,
        name: info.name,
        muted: info.muted,
        codec: forwarder.mimeType,
        layers: Object.fromEntries([...forwarder.layers].map(([rid, l]) => [rid, l.counters])),
        received: forwarder.counters,
        keyFrameRequests: forwarder.keyFrameRequests,
        paddingPackets: forwarder.paddingPackets,
        subscribers: [...forwarder.subscriptions.entries()].map(([sid, s]) => ({
          sid,
          identity: room.participants.get(sid)?.identity,
          layer: s.layer,
          paused: s.paused,
          bound: s.bound,
          nacks: s.nacks,
          ...s.counters,
        })),
      })),
      subscriptions: [...p.outgoing.keys()],
    })),
  };
}

async function readJson(req: IncomingMessage): Promise<Record<string, unknown> | null> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > 65536) return null;
    chunks.push(chunk as Buffer);
  }
  try {
    const value = JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
