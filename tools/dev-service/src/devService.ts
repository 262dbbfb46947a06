import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { WebSocketServer } from "ws";
import { GatewayHub } from "./gateway/hub.ts";
import { sessionEvents } from "./gateway/sessionEvents.ts";
import { ApiError, errorTexts } from "./http/apiError.ts";
import { answerPreflight, applyCors, isPreflight } from "./http/cors.ts";
import { handled, Router, sendError, sendJson } from "./http/router.ts";
import { RoomTokenIssuer } from "./roomTokens.ts";
import { authRoutes } from "./routes/authRoutes.ts";
import { channelRoutes } from "./routes/channelRoutes.ts";
import { dmRoutes } from "./routes/dmRoutes.ts";
import { fileRoutes } from "./routes/fileRoutes.ts";
import { friendRoutes } from "./routes/friendRoutes.ts";
import { guildRoutes } from "./routes/guildRoutes.ts";
import { meRoutes } from "./routes/meRoutes.ts";
import { messageRoutes } from "./routes/messageRoutes.ts";
import type { Service } from "./service.ts";
import { Store } from "./store.ts";
import { uploadRoutes } from "./uploads/uploadRoute.ts";
import { webRoutes } from "./routes/webRoutes.ts";

export interface DevServiceOptions {
  /** 0 (the default) picks a free port. */
  port?: number;
  /** JSON file the state is kept in between runs; without it the state lives in memory only. */
  dataFile?: string;
  /** Folder served under "/updates/". */
  updatesDir?: string;
  /** A build of the front end (web/'s Vite output), served at "/app/" for a browser. */
  webDir?: string;
  /** Folder for uploaded files; next to the data file, or a fresh temporary folder, by default. */
  filesDir?: string;
  livekitUrl?: string;
  livekitKey?: string;
  livekitSecret?: string;
  pingIntervalMs?: number;
  appName?: string;
  maxJsonBytes?: number;
  maxUploadBytes?: number;
  roomTokenTtlSeconds?: number;
}

export interface RunningDevService {
  url: string;
  port: number;
  close(): Promise<void>;
}

export const defaults = {
  livekitUrl: "ws://127.0.0.1:7880",
  livekitKey: "devkey",
  livekitSecret: "secret",
  pingIntervalMs: 30_000,
  appName: "Вельмора",
  maxJsonBytes: 1024 * 1024,
  maxUploadBytes: 104_857_600,
  roomTokenTtlSeconds: 6 * 60 * 60,
} as const;

const HOST = "127.0.0.1";
const GATEWAY_PATH = "/ws";
const GATEWAY_MAX_FRAME_BYTES = 64 * 1024;
const UNKNOWN_TOKEN_CLOSE_CODE = 4001;

/** The folder for uploads, and whether it is a temporary one to remove on close. */
function filesFolder(options: DevServiceOptions): { path: string; temporary: boolean } {
  if (options.filesDir) return { path: resolve(options.filesDir), temporary: false };
  if (options.dataFile) {
    const data = resolve(options.dataFile);
    return { path: join(dirname(data), `${basename(data)}.files`), temporary: false };
  }
  // Without a data file nothing refers to the files after the run.
  return { path: mkdtempSync(join(tmpdir(), "velmora-dev-files-")), temporary: true };
}

export function buildRouter(svc: Service): Router {
  const router = new Router();
  for (const group of [
    authRoutes,
    meRoutes,
    friendRoutes,
    dmRoutes,
    messageRoutes,
    guildRoutes,
    channelRoutes,
    uploadRoutes,
    fileRoutes,
    webRoutes,
  ]) {
    group(router, svc);
  }
  return router;
}

async function handleRequest(router: Router, req: IncomingMessage, res: ServerResponse): Promise<void> {
  applyCors(res);
  if (isPreflight(req)) {
    answerPreflight(res);
    return;
  }
  try {
    const url = new URL(req.url ?? "/", `http://${HOST}`);
    const match = router.resolve(req.method ?? "GET", url.pathname);
    if (!match) throw new ApiError(404, errorTexts.notFound);
    const result = await match.handler({ req, res, params: match.params, query: url.searchParams });
    if (result === handled) return;
    if (result === undefined) {
      res.writeHead(204);
      res.end();
    } else {
      sendJson(res, 200, result);
    }
  } catch (err) {
    if (err instanceof ApiError) {
      sendError(res, err.status, err.message);
    } else {
      console.error("request failed:", req.method, req.url, err);
      sendError(res, 500, errorTexts.internal);
    }
  }
}

export async function startDevService(options: DevServiceOptions = {}): Promise<RunningDevService> {
  const store = new Store(options.dataFile ? resolve(options.dataFile) : undefined);
  const files = filesFolder(options);
  const filesDir = files.path;
  mkdirSync(filesDir, { recursive: true });

  let service: Service | undefined;
  const current = (): Service => {
    if (!service) throw new Error("service not assembled");
    return service;
  };
  const hub = new GatewayHub(options.pingIntervalMs ?? defaults.pingIntervalMs, sessionEvents(current));
  service = {
    store,
    hub,
    config: {
      appName: options.appName ?? defaults.appName,
      filesDir,
      updatesDir: options.updatesDir ? resolve(options.updatesDir) : undefined,
      webDir: options.webDir ? resolve(options.webDir) : undefined,
      maxJsonBytes: options.maxJsonBytes ?? defaults.maxJsonBytes,
      maxUploadBytes: options.maxUploadBytes ?? defaults.maxUploadBytes,
    },
    roomTokens: new RoomTokenIssuer({
      url: options.livekitUrl ?? defaults.livekitUrl,
      apiKey: options.livekitKey ?? defaults.livekitKey,
      apiSecret: options.livekitSecret ?? defaults.livekitSecret,
      ttlSeconds: options.roomTokenTtlSeconds ?? defaults.roomTokenTtlSeconds,
    }),
  };
  const router = buildRouter(service);

  const server = createServer((req, res) => void handleRequest(router, req, res));
  const wss = new WebSocketServer({ noServer: true, maxPayload: GATEWAY_MAX_FRAME_BYTES });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", `http://${HOST}`);
    if (url.pathname !== GATEWAY_PATH) {
      socket.end("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const token = url.searchParams.get("token") ?? "";
      const userId = token ? store.data.sessions[token] : undefined;
      if (userId === undefined || !store.data.accounts[userId]) {
        ws.close(UNKNOWN_TOKEN_CLOSE_CODE, "unknown token");
        return;
      }
      hub.attach(ws, userId, token);
    });
  });

  await new Promise<void>((ready, fail) => {
    server.once("error", fail);
    server.listen(options.port ?? 0, HOST, () => {
      server.off("error", fail);
      ready();
    });
  });
  const port = (server.address() as AddressInfo).port;

  let closing: Promise<void> | undefined;
  return {
    url: `http://${HOST}:${port}`,
    port,
    close() {
      closing ??= new Promise<void>((done) => {
        hub.closeAll();
        wss.close();
        server.close(() => {
          if (files.temporary) rmSync(filesDir, { recursive: true, force: true });
          done();
        });
        server.closeAllConnections();
        store.flush();
      });
      return closing;
    },
  };
}
