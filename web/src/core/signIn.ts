// Sign-in and registration, and the probe of the server the sign-in screen talks to.
import { apiRequest, setServerAddress, setToken } from "./serverApi";
import { appStore } from "./appStore";
import { connectGateway } from "./gatewayClient";
import { isPlainObject } from "./plainObject";
import type { AuthResult, ServerInfo } from "./types";

const isServerInfo = (value: unknown): value is ServerInfo =>
  isPlainObject(value) && (value.name === undefined || typeof value.name === "string");

const isAuthResult = (value: unknown): value is AuthResult =>
  isPlainObject(value) && typeof value.token === "string" && value.token !== "";

export type SignInMode = "login" | "register";

/** Waiting after an address change, so typing does not send a probe per key. */
export const PROBE_DELAY_MS = 300;
/** Pause after a failed probe before the next one. */
export const PROBE_RETRY_MS = 4000;

export interface SignInFields {
  login: string;
  password: string;
  displayName: string;
  invite: string;
}

/** Texts go as typed; an empty display name or invite code is left out. */
export function signInRequest(mode: SignInMode, fields: SignInFields): { path: string; body: Record<string, string> } {
  if (mode === "login") return { path: "/auth/login", body: { username: fields.login, password: fields.password } };
  const body: Record<string, string> = { username: fields.login, password: fields.password };
  if (fields.displayName !== "") body.display_name = fields.displayName;
  if (fields.invite !== "") body.invite = fields.invite;
  return { path: "/auth/register", body };
}

export async function probeServer(address: string): Promise<ServerInfo> {
  setServerAddress(address);
  return apiRequest("GET", "/info", undefined, isServerInfo);
}

/** Takes the name a probe reported; only the answer for the address now typed may call it. */
export function adoptServerName(info: ServerInfo): void {
  if (typeof info.name === "string" && info.name !== "") appStore.setState({ appName: info.name });
}

export async function signIn(mode: SignInMode, address: string, fields: SignInFields): Promise<void> {
  setServerAddress(address);
  const { path, body } = signInRequest(mode, fields);
  const result = await apiRequest("POST", path, body, isAuthResult);
  setToken(result.token);
  connectGateway();
  askNotificationPermission();
}

/**
 * Asks once for the desktop's notifications while the answer is still open: at sign-in and at
 * every start with a remembered session (the program grants it at once).
 */
export function askNotificationPermission(): void {
  try {
    if (typeof Notification !== "undefined" && Notification.permission === "default") {
      void Notification.requestPermission().catch(() => {});
    }
  } catch {
    // Notifications are optional; a refusal changes nothing here.
  }
}
