import type { WebSocket } from "ws";

export interface HubEvents {
  /** The user's first socket opened; called before `ready` is sent. */
  onFirstConnect(userId: string): void;
  /** The ready payload for one new socket. */
  readyFor(userId: string): unknown;
  /** The user's first socket got its ready; others may now learn that the user came. */
  afterFirstReady(userId: string): void;
  /** The user's last socket closed. */
  onLastDisconnect(userId: string): void;
  /** One client frame other than `pong`. */
  onClientFrame(userId: string, type: string, data: unknown): void;
}

interface Connection {
  socket: WebSocket;
  userId: string;
  token: string;
  /** Pings sent since the last pong. */
  unansweredPings: number;
}

// A connection that has not answered two pings in a row is gone without a close frame.
const MAX_UNANSWERED_PINGS = 2;

/** Every open gateway socket, by user, and the one way to push frames to users. */
export class GatewayHub {
  private readonly byUser = new Map<string, Set<Connection>>();
  private readonly pingTimer: NodeJS.Timeout;

  constructor(
    pingIntervalMs: number,
    private readonly events: HubEvents,
  ) {
    this.pingTimer = setInterval(() => this.pingAll(), pingIntervalMs);
    this.pingTimer.unref();
  }

  attach(socket: WebSocket, userId: string, token: string): void {
    const connection: Connection = { socket, userId, token, unansweredPings: 0 };
    let set = this.byUser.get(userId);
    const first = !set;
    if (!set) {
      set = new Set();
      this.byUser.set(userId, set);
      this.events.onFirstConnect(userId);
    }
    set.add(connection);
    socket.on("message", (raw, isBinary) => this.receive(connection, raw.toString(), isBinary));
    socket.on("close", () => this.detach(connection));
    socket.on("error", () => socket.terminate());
    this.sendFrame(connection, "ready", this.events.readyFor(userId));
    if (first) this.events.afterFirstReady(userId);
  }

  isConnected(userId: string): boolean {
    return this.byUser.has(userId);
  }

  send(userIds: Iterable<string>, type: string, data: unknown): void {
    const text = JSON.stringify({ t: type, d: data });
    for (const userId of new Set(userIds)) {
      for (const connection of this.byUser.get(userId) ?? []) {
        if (connection.socket.readyState === connection.socket.OPEN) connection.socket.send(text);
      }
    }
  }

  /** Closes every socket opened with this session token. */
  closeSession(token: string, code: number): void {
    for (const set of this.byUser.values()) {
      for (const connection of set) {
        if (connection.token === token) connection.socket.close(code);
      }
    }
  }

  closeAll(): void {
    clearInterval(this.pingTimer);
    for (const set of this.byUser.values()) {
      for (const connection of set) connection.socket.terminate();
    }
  }

  private sendFrame(connection: Connection, type: string, data: unknown): void {
    if (connection.socket.readyState === connection.socket.OPEN) {
      connection.socket.send(JSON.stringify({ t: type, d: data }));
    }
  }

  private receive(connection: Connection, text: string, isBinary: boolean): void {
    if (isBinary) return;
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (frame === null || typeof frame !== "object") return;
    const { t, d } = frame as { t?: unknown; d?: unknown };
    if (typeof t !== "string") return;
    if (t === "pong") {
      connection.unansweredPings = 0;
      return;
    }
    try {
      this.events.onClientFrame(connection.userId, t, d);
    } catch (err) {
      // One bad frame must not take the service down; the connection stays open.
      console.error("gateway frame failed:", err);
    }
  }

  private detach(connection: Connection): void {
    const set = this.byUser.get(connection.userId);
    if (!set || !set.delete(connection)) return;
    if (set.size === 0) {
      this.byUser.delete(connection.userId);
      this.events.onLastDisconnect(connection.userId);
    }
  }

  private pingAll(): void {
    for (const set of this.byUser.values()) {
      for (const connection of set) {
        if (connection.unansweredPings >= MAX_UNANSWERED_PINGS) {
          connection.socket.terminate();
          continue;
        }
        connection.unansweredPings += 1;
        this.sendFrame(connection, "ping", {});
      }
    }
  }
}
