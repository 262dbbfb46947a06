// The real development service on loopback, a few registered users and raw gateway connections
// for the "other people", so that the client under test is driven by what the server really sends.
import { WebSocket as NodeWebSocket } from "ws";
import {
  startDevService,
  type DevServiceOptions,
  type RunningDevService,
} from "../../tools/dev-service/src/devService.ts";

// Captured before any test fakes the clock: waiting for the network needs real time.
const realSetTimeout = globalThis.setTimeout;
const realNow = () => performance.now();

export function sleepReal(ms: number): Promise<void> {
  return new Promise((resolve) => realSetTimeout(resolve, ms));
}

/** Polls (in real time) until the probe gives a truthy value, which is returned. */
export async function until<T>(probe: () => T, what: string, timeoutMs = 4000): Promise<NonNullable<T>> {
  const deadline = realNow() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value as NonNullable<T>;
    if (realNow() > deadline) throw new Error("timed out waiting for " + what);
    await sleepReal(3);
  }
}

/** Runs the assertions until they pass, then once more so a failure reports the real mismatch. */
export async function eventually(assertions: () => void, timeoutMs = 4000): Promise<void> {
  const deadline = realNow() + timeoutMs;
  for (;;) {
    try {
      assertions();
      return;
    } catch (error) {
      if (realNow() > deadline) throw error;
    }
    await sleepReal(3);
  }
}

export interface Account {
  id: string;
  username: string;
  displayName: string;
  token: string;
}

export interface Frame {
  t: string;
  d: any;
}

/**
 * The page's WebSocket for the client under test: a real socket that also keeps the types of the
 * frames it received and the frames it sent, for the test to read.
 */
export class TrackedSocket extends NodeWebSocket {
  static instances: TrackedSocket[] = [];
  readonly received: string[] = [];
  readonly sentFrames: Frame[] = [];
  closeCode: number | undefined;

  constructor(url: string) {
    super(url);
    TrackedSocket.instances.push(this);
    this.on("message", (raw) => {
      try {
        this.received.push((JSON.parse(raw.toString()) as Frame).t);
      } catch {
        this.received.push("(not json)");
      }
    });
    this.on("close", (code) => {
      this.closeCode = code;
    });
    // A page's socket reports failures as events followed by a close, never as exceptions.
    this.on("error", () => {});
  }

  override send(data: any, ...rest: any[]): void {
    try {
      this.sentFrames.push(JSON.parse(String(data)) as Frame);
    } catch {
      // Only the client's own JSON frames are of interest.
    }
    (super.send as (...args: unknown[]) => void)(data, ...rest);
  }

  static latest(): TrackedSocket {
    const socket = TrackedSocket.instances.at(-1);
    if (!socket) throw new Error("the client opened no socket");
    return socket;
  }
}

/** Another user's gateway connection: keeps every frame and answers pings. */
export class GatewayPeer {
  readonly frames: Frame[] = [];
  readonly closed: Promise<number>;

  constructor(readonly socket: NodeWebSocket) {
    socket.on("message", (raw) => {
      const frame = JSON.parse(raw.toString()) as Frame;
      if (frame.t === "ping") socket.send(JSON.stringify({ t: "pong", d: {} }));
      this.frames.push(frame);
    });
    this.closed = new Promise((resolve) => socket.on("close", (code) => resolve(code)));
  }

  static async connect(baseUrl: string, token: string): Promise<GatewayPeer> {
    const peer = new GatewayPeer(new NodeWebSocket(baseUrl.replace(/^http/, "ws") + "/ws?token=" + token));
    await peer.next("ready");
    return peer;
  }

  send(t: string, d: unknown): void {
    this.socket.send(JSON.stringify({ t, d }));
  }

  /** The first frame of this type (matching `where`) not taken yet, waiting for it if need be. */
  async next(type: string, where: (d: any) => boolean = () => true): Promise<any> {
    const index = await until(() => {
      const found = this.frames.findIndex((frame) => frame.t === type && where(frame.d));
      return found >= 0 ? found + 1 : 0;
    }, `"${type}" at a peer`);
    return this.frames.splice(index - 1, 1)[0].d;
  }

  async close(): Promise<void> {
    if (this.socket.readyState === NodeWebSocket.CLOSED) return;
    this.socket.close();
    await this.closed;
  }
}

export class ApiFailure extends Error {
  constructor(
    readonly status: number,
    text: string,
  ) {
    super(`HTTP ${status}: ${text}`);
  }
}

/** One HTTP call of the service's API as another user makes it. */
export async function callApi(
  baseUrl: string,
  token: string | null,
  method: string,
  path: string,
  body?: unknown,
): Promise<any> {
  const headers: Record<string, string> = {};
  if (token) headers.authorization = "Bearer " + token;
  if (body !== undefined) headers["content-type"] = "application/json";
  const response = await fetch(baseUrl + "/api" + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new ApiFailure(response.status, text);
  return text ? JSON.parse(text) : undefined;
}

export interface LiveGuild {
  id: string;
  inviteCode: string;
  textId: string;
  voiceId: string;
}

export interface World {
  service: RunningDevService;
  url: string;
  /** The signed-in user of the client under test. */
  me: Account;
  /** The owner of the guild, the "second client". */
  peer: Account;
  /** A third user, not in the guild at first. */
  guest: Account;
  peerSocket: GatewayPeer;
  guild: LiveGuild;
  /** An API call made by another user. */
  as(account: Account, method: string, path: string, body?: unknown): Promise<any>;
  /** Opens another gateway connection for that user; closed with the world. */
  connect(account: Account): Promise<GatewayPeer>;
  close(): Promise<void>;
}

async function registerAccount(baseUrl: string, username: string, displayName: string): Promise<Account> {
  const { token } = await callApi(baseUrl, null, "POST", "/auth/register", {
    username,
    password: "password-" + username,
    display_name: displayName,
  });
  const socket = new GatewayPeer(new NodeWebSocket(baseUrl.replace(/^http/, "ws") + "/ws?token=" + token));
  const ready = await socket.next("ready");
  await socket.close();
  const id: string = ready.user.id;
  return { id, username, displayName, token };
}

/**
 * A running service with three users: "peer" owns a guild with one text and one voice channel,
 * "me" is a member of it, "guest" is in no guild. The peer's gateway connection is open.
 */
export async function startWorld(options: DevServiceOptions = {}): Promise<World> {
  const service = await startDevService(options);
  const url = service.url;
  const [peer, me, guest] = await Promise.all([
    registerAccount(url, "olga", "Оля"),
    registerAccount(url, "ivan", "Иван"),
    registerAccount(url, "guest", "Гость"),
  ]);
  const peerSocket = await GatewayPeer.connect(url, peer.token);
  await callApi(url, peer.token, "POST", "/guilds", { name: "Клуб" });
  const created = await peerSocket.next("guild_create");
  const guildId: string = created.guild.id;
  const text = await callApi(url, peer.token, "POST", `/guilds/${guildId}/channels`, { name: "общий", kind: "text" });
  const voice = await callApi(url, peer.token, "POST", `/guilds/${guildId}/channels`, { name: "голос", kind: "voice" });
  await callApi(url, me.token, "POST", "/invites/" + encodeURIComponent(created.guild.invite_code));
  await peerSocket.next("member_join");
  peerSocket.frames.length = 0;

  const sockets: GatewayPeer[] = [peerSocket];
  return {
    service,
    url,
    me,
    peer,
    guest,
    peerSocket,
    guild: { id: guildId, inviteCode: created.guild.invite_code, textId: text.id, voiceId: voice.id },
    as: (account, method, path, body) => callApi(url, account.token, method, path, body),
    async connect(account) {
      const socket = await GatewayPeer.connect(url, account.token);
      sockets.push(socket);
      return socket;
    },
    async close() {
      for (const socket of sockets) await socket.close();
      await service.close();
    },
  };
}
