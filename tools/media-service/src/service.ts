import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { DisconnectReason, LeaveRequest_Action, SignalRequest, SignalResponse } from "@livekit/protocol";
import { WebSocketServer, type WebSocket } from "ws";
import type { MediaServiceOptions } from "./cliOptions.ts";
import { newSid } from "./ids.ts";
import { log } from "./log.ts";
import { Participant } from "./participant.ts";
import { Room } from "./room.ts";
import { handleTestApi } from "./testApi.ts";
import { TokenChecker, TokenRefusal, type RoomGrant } from "./tokens.ts";

export const pingIntervalSeconds = 5;
export const pingTimeoutSeconds = 15;
/** A participant whose socket closed without a leave is kept this long for its client to return. */
export const closeGraceMs = 2000;
/** Signalling frames are small; anything larger is refused by closing that socket. */
const maxFrameBytes = 1 << 20;

export interface MediaService {
  url: string;
  rooms: Map<string, Room>;
  close(): Promise<void>;
}

/** Starts the service on the given port (0 picks one). */
export async function startMediaService(options: MediaServiceOptions): Promise<MediaService> {
  const tokens = new TokenChecker(options.apiKey, options.apiSecret);
  const rooms = new Map<string, Room>();
  const sockets = new Set<Socket>();
  const wss = new WebSocketServer({ noServer: true, maxPayload: maxFrameBytes });

  const roomFor = (name: string): Room => {
    let room = rooms.get(name);
    if (!room) {
      room = new Room(name);
      rooms.set(name, room);
    }
    return room;
  };
  const forget = (room: Room): void => {
    if (room.empty && rooms.get(room.name) === room) {
      room.close();
      rooms.delete(room.name);
    }
  };

  // The access token travels in the socket's address, and newer clients add their whole join
  // request there too: long identities must still fit the request's head.
  const server = createServer({ maxHeaderSize: 256 * 1024 }, (req, res) => {
    void handleHttp(req, res).catch((err) => {
      log(`http ${req.url}: ${(err as Error).message}`);
      if (!res.headersSent) res.writeHead(500).end("internal error");
    });
  });

  async function handleHttp(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://localhost");
    // Web clients ask the validate paths from the page's own origin.
    res.setHeader("access-control-allow-origin", "*");
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "access-control-allow-methods": "GET, POST", "access-control-allow-headers": "*" }).end();
      return;
    }
    if (url.pathname.startsWith("/_test/")) {
      if (!options.testApi) {
        res.writeHead(404, { "content-type": "text/plain" }).end("the test API is off (start with --test-api)");
        return;
      }
      await handleTestApi(req, res, url, rooms, (room) => forget(room));
      return;
    }
    if (url.pathname === "/rtc/validate") {
      try {
        await tokens.check(url.searchParams.get("access_token"));
        res.writeHead(200, { "content-type": "text/plain" }).end("success");
      } catch (err) {
        const refusal = err instanceof TokenRefusal ? err : new TokenRefusal(401, String(err));
        res.writeHead(refusal.status, { "content-type": "text/plain" }).end(refusal.message);
      }
      return;
    }
    if (url.pathname === "/") {
      res.writeHead(200, { "content-type": "text/plain" }).end("OK");
      return;
    }
    // The single-connection path (/rtc/v1) is not served; its 404 makes clients use /rtc.
    res.writeHead(404, { "content-type": "text/plain" }).end("not found");
  }

  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });

  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    const refuse = (status: number, text: string): void => {
      socket.end(`HTTP/1.1 ${status} ${status === 404 ? "Not Found" : "Unauthorized"}\r\ncontent-type: text/plain\r\ncontent-length: ${Buffer.byteLength(text)}\r\nconnection: close\r\n\r\n${text}`);
    };
    if (url.pathname !== "/rtc") {
      refuse(404, "not found");
      return;
    }
    void tokens.check(url.searchParams.get("access_token")).then(
      (grant) => {
        wss.handleUpgrade(req, socket, head, (ws) => {
          void accept(ws, grant, url.searchParams).catch((err) => {
            log(`join of ${grant.identity} failed: ${(err as Error).message}`);
            ws.close(1011, "join failed");
          });
        });
      },
      (err) => {
        const refusal = err instanceof TokenRefusal ? err : new TokenRefusal(401, String(err));
        log(`refused a connection: ${refusal.message}`);
        refuse(refusal.status, refusal.message);
      },
    );
  });

  async function accept(ws: WebSocket, grant: RoomGrant, params: URLSearchParams): Promise<void> {
    if (params.get("reconnect") === "1") {
      // Sessions are not resumed; the client is told to join afresh.
      ws.send(
        new SignalResponse({
          message: { case: "leave", value: { canReconnect: true, reason: DisconnectReason.STATE_MISMATCH, action: LeaveRequest_Action.RECONNECT } },
        }).toBinary(),
      );
      ws.close(1000, "resume is not supported");
      return;
    }
    const room = roomFor(grant.room);
    const participant = new Participant(
      newSid("PA_"),
      grant,
      ws,
      params.get("auto_subscribe") !== "0",
      params.get("adaptive_stream") === "1",
      (p) => room.publisherNegotiated(p),
      (p, packet, reliable) => room.relayData(p, packet, reliable),
    );
    let queue = Promise.resolve();
    // A client pings at the interval the join gave it; one silent for the whole time-out is gone.
    let lastHeard = Date.now();
    const watchdog = setInterval(() => {
      if (Date.now() - lastHeard <= pingTimeoutSeconds * 1000) return;
      log(`${participant.identity}: nothing heard for ${pingTimeoutSeconds} s; closing its socket`);
      ws.terminate();
    }, 1000);
    ws.on("message", (data, isBinary) => {
      lastHeard = Date.now();
      queue = queue.then(() =>
        handleSignal(room, participant, data as Buffer, isBinary).catch((err) =>
          log(`${participant.identity}: request failed: ${(err as Error).message}`),
        ),
      );
    });
    ws.on("close", () => {
      clearInterval(watchdog);
      if (participant.closed) {
        forget(room);
        return;
      }
      setTimeout(() => {
        room.remove(participant, DisconnectReason.CLIENT_INITIATED, false);
        forget(room);
      }, closeGraceMs);
    });
    ws.on("error", (err) => log(`${participant.identity}: socket error: ${err.message}`));
    await room.join(participant, pingIntervalSeconds, pingTimeoutSeconds);
  }

  await new Promise<void>((resolve) => server.listen(options.port, options.host, resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://${options.host}:${port}`,
    rooms,
    close: async () => {
      for (const room of rooms.values()) {
        for (const participant of [...room.participants.values()]) room.remove(participant, DisconnectReason.SERVER_SHUTDOWN, true);
        room.close();
      }
      rooms.clear();
      wss.close();
      for (const socket of sockets) socket.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}

/** One signalling request of a participant. */
async function handleSignal(room: Room, participant: Participant, data: Buffer, isBinary: boolean): Promise<void> {
  if (participant.closed) return;
  let request: SignalRequest;
  if (!isBinary) participant.speaksJson = true;
  try {
    request = isBinary ? SignalRequest.fromBinary(data) : SignalRequest.fromJsonString(data.toString("utf8"), { ignoreUnknownFields: true });
  } catch {
    log(`${participant.identity}: ignored a malformed signalling frame of ${data.length} bytes`);
    return;
  }
  const message = request.message;
  if (message.case === undefined) {
    log(`${participant.identity}: ignored a signalling request of an unknown kind`);
    return;
  }
  if (message.case !== "ping" && message.case !== "pingReq") participant.logRequest(message.case, message.value.toJson());
  switch (message.case) {
    case "offer":
      await participant.answerPublisher(message.value);
      return;
    case "answer":
      await participant.acceptSubscriberAnswer(message.value);
      return;
    case "trickle":
      await participant.addCandidate(message.value.candidateInit, message.value.target);
      return;
    case "addTrack":
      room.addTrack(participant, message.value);
      return;
    case "mute":
      room.setMuted(participant, message.value.sid, message.value.muted);
      return;
    case "subscription":
      room.setSubscriptions(
        participant,
        [...message.value.trackSids, ...message.value.participantTracks.flatMap((p) => p.trackSids)],
        message.value.subscribe,
      );
      return;
    case "trackSetting":
      room.applyTrackSettings(participant, message.value);
      return;
    case "leave":
      room.remove(participant, DisconnectReason.CLIENT_INITIATED, false);
      return;
    case "ping":
      participant.send({ case: "pong", value: BigInt(Date.now()) });
      return;
    case "pingReq":
      participant.send({ case: "pongResp", value: { lastPingTimestamp: message.value.timestamp, timestamp: BigInt(Date.now()) } });
      return;
    case "subscriptionPermission":
      // Every participant may receive every track here; only a narrower wish is worth a line.
      if (!message.value.allParticipants) log(`${participant.identity}: per-participant subscription permissions are not enforced`);
      return;
    default:
      log(`${participant.identity}: ${message.case} is not served; ignored`);
  }
}
