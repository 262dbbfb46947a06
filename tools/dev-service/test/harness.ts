import { WebSocket } from "ws";
import { startDevService, type DevServiceOptions, type RunningDevService } from "../src/devService.ts";

export interface Reply {
  status: number;
  body: any;
  headers: Headers;
}

export interface CallOptions {
  token?: string;
  body?: unknown;
  raw?: string | Uint8Array;
  headers?: Record<string, string>;
}

export async function call(base: string, method: string, path: string, options: CallOptions = {}): Promise<Reply> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.token) headers.authorization = `Bearer ${options.token}`;
  let body: string | Uint8Array | undefined = options.raw;
  if (options.body !== undefined) {
    headers["content-type"] = "application/json";
    body = JSON.stringify(options.body);
  }
  const response = await fetch(base + path, { method, headers, body });
  const text = await response.text();
  let parsed: unknown = {};
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    parsed = text;
  }
  return { status: response.status, body: parsed, headers: response.headers };
}

export interface Frame {
  t: string;
  d: any;
}

/** A gateway connection that keeps every frame and answers pings like the client does. */
export class GatewayClient {
  readonly frames: Frame[] = [];
  private waiters: Array<() => void> = [];
  readonly closed: Promise<number>;
  answerPings = true;

  private constructor(readonly socket: WebSocket) {
    socket.on("message", (raw) => {
      const frame = JSON.parse(raw.toString()) as Frame;
      if (frame.t === "ping" && this.answerPings) socket.send(JSON.stringify({ t: "pong", d: {} }));
      this.frames.push(frame);
      for (const wake of this.waiters.splice(0)) wake();
    });
    this.closed = new Promise((resolve) => socket.on("close", (code) => resolve(code)));
  }

  static open(base: string, token: string): GatewayClient {
    return new GatewayClient(new WebSocket(`${base.replace(/^http/, "ws")}/ws?token=${encodeURIComponent(token)}`));
  }

  static async connect(base: string, token: string): Promise<GatewayClient> {
    const client = GatewayClient.open(base, token);
    await client.next("ready");
    return client;
  }

  /** Takes the first kept frame of this type (matching `where`), waiting for it if need be. */
  async next(type: string, where: (d: any) => boolean = () => true, timeoutMs = 3000): Promise<any> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.frames.findIndex((frame) => frame.t === type && where(frame.d));
      if (index >= 0) return this.frames.splice(index, 1)[0]!.d;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no "${type}" frame within ${timeoutMs} ms; kept: ${this.types().join(", ")}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  types(): string[] {
    return this.frames.map((frame) => frame.t);
  }

  has(type: string): boolean {
    return this.frames.some((frame) => frame.t === type);
  }

  send(type: string, data: unknown): void {
    this.socket.send(JSON.stringify({ t: type, d: data }));
  }

  clear(): void {
    this.frames.length = 0;
  }

  close(): void {
    this.socket.close();
  }
}

/** A running service and the people who use it. */
export class Harness {
  private readonly clients: GatewayClient[] = [];

  private constructor(readonly service: RunningDevService) {}

  static async start(options: DevServiceOptions = {}): Promise<Harness> {
    return new Harness(await startDevService(options));
  }

  get url(): string {
    return this.service.url;
  }

  call(method: string, path: string, options: CallOptions = {}): Promise<Reply> {
    return call(this.url, method, path, options);
  }

  async ok(method: string, path: string, token: string, body?: unknown): Promise<any> {
    const reply = await this.call(method, path, { token, body });
    if (reply.status < 200 || reply.status > 299) {
      throw new Error(`${method} ${path} gave ${reply.status}: ${JSON.stringify(reply.body)}`);
    }
    return reply.body;
  }

  async register(username: string, extra: Record<string, unknown> = {}): Promise<string> {
    const reply = await this.call("POST", "/api/auth/register", { body: { username, password: "secret-pass", ...extra } });
    if (reply.status !== 200) throw new Error(`register ${username}: ${reply.status} ${JSON.stringify(reply.body)}`);
    return reply.body.token as string;
  }

  /** Registers, connects and returns the user with their id from the ready message. */
  async user(username: string): Promise<Person> {
    const token = await this.register(username);
    const gateway = await this.gateway(token);
    return { token, gateway, id: gateway.readyUserId! };
  }

  async gateway(token: string): Promise<GatewayClient & { readyUserId?: string }> {
    const client = GatewayClient.open(this.url, token) as GatewayClient & { readyUserId?: string; ready?: any };
    this.clients.push(client);
    const ready = await client.next("ready");
    client.readyUserId = ready.user.id;
    client.ready = ready;
    return client;
  }

  /**
   * Waits until everything the service sent this person so far has arrived: the person's own
   * profile change comes back after every earlier frame.
   */
  async settle(person: Person): Promise<void> {
    const mark = `mark-${Math.random()}`;
    await this.ok("PATCH", "/api/me", person.token, { status: mark });
    await person.gateway.next("user_update", (d) => d.id === person.id && d.status === mark);
  }

  /** Closes every gateway connection this harness opened for the user. */
  disconnect(userId: string): void {
    for (const client of this.clients) {
      if ((client as { readyUserId?: string }).readyUserId === userId) client.close();
    }
  }

  async close(): Promise<void> {
    for (const client of this.clients) client.close();
    await this.service.close();
  }
}

export interface Person {
  token: string;
  gateway: GatewayClient & { ready?: any };
  id: string;
}
