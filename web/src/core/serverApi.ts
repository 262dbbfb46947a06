// Where the service's server is, the sign-in token, the three kinds of server URL, and the one
// way to call the HTTP API and to upload a file.
import type { Attachment } from "./types";
import { isPlainObject } from "./plainObject";
import { boundedFetch, UNREADABLE_ANSWER_TEXT, watchUpload, type UploadEnd } from "./boundedFetch";

export { NETWORK_ERROR_TEXT, NO_ANSWER_TEXT, UNREADABLE_ANSWER_TEXT } from "./boundedFetch";

export const SERVER_KEY = "vlm.server";
export const TOKEN_KEY = "vlm.token";

export const UPLOAD_ERROR_TEXT = "Не удалось загрузить файл";
/** An upload that stopped moving: the file is named, since a message may carry several. */
export function uploadStalledText(fileName: string): string {
  return "Загрузка «" + fileName + "» остановилась: сервер не отвечает";
}

/**
 * A page that the development service serves to a browser is marked so, and then talks to the
 * service that served it rather than to the address built in.
 */
function servingServerUrl(): string | undefined {
  if (typeof document === "undefined") return undefined;
  const mark = document.querySelector<HTMLMetaElement>('meta[name="vlm-server"]');
  return mark?.content === "same-origin" ? window.location.origin : undefined;
}

const BUILT_IN_SERVER_URL: string =
  servingServerUrl() ?? (import.meta.env.VITE_SERVER_URL || "http://localhost:8080");

/** A local built-in server means a development build: the user may then point it elsewhere. */
export const serverConfigurable: boolean =
  BUILT_IN_SERVER_URL.includes("localhost") || BUILT_IN_SERVER_URL.includes("127.0.0.1");

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage may be full or switched off; the page keeps running on what it has in memory.
  }
}

function stripTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

export function serverBaseUrl(): string {
  if (serverConfigurable) {
    const stored = readStorage(SERVER_KEY);
    if (stored) return stripTrailingSlashes(stored);
  }
  return stripTrailingSlashes(BUILT_IN_SERVER_URL);
}

export function setServerAddress(text: string): void {
  let address = stripTrailingSlashes(text.trim());
  if (address !== "" && !/^https?:\/\//i.test(address)) address = "http://" + address;
  writeStorage(SERVER_KEY, address === "" ? null : address);
}

export function getToken(): string | null {
  return readStorage(TOKEN_KEY);
}

export function setToken(token: string | null): void {
  writeStorage(TOKEN_KEY, token);
}

export function gatewayUrl(): string {
  const base = serverBaseUrl().replace(/^http/i, "ws");
  return base + "/ws?token=" + encodeURIComponent(getToken() ?? "");
}

export function fileUrl(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  if (value.startsWith("/files/")) return serverBaseUrl() + value;
  return value;
}

let unauthorizedHandler: () => void = () => {};

export function setUnauthorizedHandler(handler: () => void): void {
  unauthorizedHandler = handler;
}

/** What an answer must look like for a caller that uses it; anything else cannot be read. */
export type AnswerCheck<T> = (value: unknown) => value is T;

/** For callers that use the answer as a whole: any JSON object ("no content" counts as one). */
export const aJsonObject: AnswerCheck<Record<string, unknown>> = isPlainObject;

/** For callers that check the answer themselves: any JSON value. */
export const anyJson = (value: unknown): value is unknown => value !== undefined;

/** The parsed body, or undefined when it is not JSON. */
function parseJson(text: string | null): unknown {
  if (text === null || text === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function errorText(body: unknown): string | undefined {
  const error = isPlainObject(body) ? body.error : undefined;
  return typeof error === "string" && error !== "" ? error : undefined;
}

/** Statuses that by definition carry no body. */
const isNoContent = (status: number) => status === 204 || status === 205;

/**
 * One call of the HTTP API, bounded by `callBounds`. A failure status rejects with the server's
 * own text or "Ошибка " and the status.
 *
 * Without `expect` the call is one whose answer nothing reads (a deletion, a reaction, a change
 * of settings): any 2xx status is success, whatever its body, and it resolves to the body when
 * that is a JSON object, else to an empty one.
 *
 * With `expect` the answer is used, and must be what `expect` asks for: an answer that cannot be
 * read (empty, cut off, HTML, JSON of the wrong kind) rejects with UNREADABLE_ANSWER_TEXT, so a
 * caller never takes a failure for success. "No content" reads as an empty object there.
 */
export async function apiRequest(method: string, path: string, body?: unknown): Promise<Record<string, unknown>>;
export async function apiRequest<T>(method: string, path: string, body: unknown, expect: AnswerCheck<T>): Promise<T>;
export async function apiRequest<T>(
  method: string,
  path: string,
  body?: unknown,
  expect?: AnswerCheck<T>,
): Promise<T | Record<string, unknown>> {
  const token = getToken();
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["content-type"] = "application/json";
  if (token) headers.authorization = "Bearer " + token;

  const answer = await boundedFetch(serverBaseUrl() + "/api" + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const parsed = parseJson(answer.text);

  if (answer.status < 200 || answer.status > 299) {
    // Only the session that made the request is signed out; a late answer for an earlier one
    // must not end the next user's.
    if (answer.status === 401 && token && token === getToken()) unauthorizedHandler();
    throw new Error(errorText(parsed) ?? "Ошибка " + answer.status);
  }
  if (!expect) return isPlainObject(parsed) ? parsed : {};
  const value = parsed === undefined && isNoContent(answer.status) && answer.text !== null ? {} : parsed;
  if (!expect(value)) throw new Error(UNREADABLE_ANSWER_TEXT);
  return value;
}

/** The decoded size of an image file as an `<img>` shows it, or null when it cannot be decoded. */
export function measureImage(file: Blob): Promise<{ width: number; height: number } | null> {
  return new Promise((resolve) => {
    let url: string;
    try {
      url = URL.createObjectURL(file);
    } catch {
      resolve(null);
      return;
    }
    const image = new Image();
    const finish = (size: { width: number; height: number } | null) => {
      URL.revokeObjectURL(url);
      resolve(size);
    };
    image.onload = () =>
      finish(image.naturalWidth > 0 ? { width: image.naturalWidth, height: image.naturalHeight } : null);
    image.onerror = () => finish(null);
    image.src = url;
  });
}

const isUploadedFile = (value: unknown): value is Attachment =>
  isPlainObject(value) &&
  typeof value.url === "string" &&
  value.url !== "" &&
  typeof value.name === "string" &&
  typeof value.mime === "string" &&
  typeof value.size === "number" &&
  Number.isFinite(value.size);

export function uploadFile(
  file: File,
  onProgress?: (fraction: number) => void,
  signal?: AbortSignal,
): Promise<Attachment> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new Error(UPLOAD_ERROR_TEXT));
      return;
    }
    const token = getToken();
    const request = new XMLHttpRequest();
    request.open("POST", serverBaseUrl() + "/api/upload");
    if (token) request.setRequestHeader("authorization", "Bearer " + token);

    // Progress events of the upload are only produced when a listener is registered before send.
    request.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable && event.total > 0 && onProgress) onProgress(event.loaded / event.total);
    });
    let cutOff: UploadEnd | null = null;
    const stopWatching = watchUpload(request, (why) => {
      cutOff = why;
      request.abort();
    });

    request.onload = () => {
      stopWatching();
      const parsed = parseJson(request.responseText);
      if (request.status < 200 || request.status > 299) {
        reject(new Error(errorText(parsed) ?? UPLOAD_ERROR_TEXT));
        return;
      }
      if (!isUploadedFile(parsed)) {
        reject(new Error(UNREADABLE_ANSWER_TEXT));
        return;
      }
      const attachment: Attachment = { url: parsed.url, name: parsed.name, mime: parsed.mime, size: parsed.size };
      if (!file.type.startsWith("image/")) {
        resolve(attachment);
        return;
      }
      measureImage(file).then((size) => {
        resolve(size ? { ...attachment, width: size.width, height: size.height } : attachment);
      });
    };
    const transportFailure = () => {
      stopWatching();
      const why: UploadEnd | null = cutOff;
      if (why === "stalled") reject(new Error(uploadStalledText(file.name)));
      else if (why === "too-big") reject(new Error(UNREADABLE_ANSWER_TEXT));
      else reject(new Error(UPLOAD_ERROR_TEXT));
    };
    request.onerror = transportFailure;
    request.onabort = transportFailure;
    request.ontimeout = transportFailure;
    // The caller gives up on the upload (the user removed the file, or it stopped moving).
    signal?.addEventListener("abort", () => request.abort(), { once: true });

    const form = new FormData();
    form.append("file", file, file.name);
    request.send(form);
  });
}
