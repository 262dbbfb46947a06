import type { GatewayHub } from "./gateway/hub.ts";
import type { RoomTokenIssuer } from "./roomTokens.ts";
import type { Store } from "./store.ts";

export interface ServiceConfig {
  appName: string;
  filesDir: string;
  updatesDir: string | undefined;
  /** A build of the front end, served at "/app/". */
  webDir: string | undefined;
  maxJsonBytes: number;
  maxUploadBytes: number;
}

/** What every route and gateway handler works with. */
export interface Service {
  store: Store;
  hub: GatewayHub;
  config: ServiceConfig;
  roomTokens: RoomTokenIssuer;
}
