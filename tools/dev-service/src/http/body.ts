import type { IncomingMessage } from "node:http";
import { ApiError, errorTexts } from "./apiError.ts";

export type JsonObject = Record<string, unknown>;

/** Reads the whole body, refusing more than `limitBytes`. */
export function readBody(req: IncomingMessage, limitBytes: number): Promise<Buffer> {
  const declared = Number(req.headers["content-length"] ?? "0");
  if (Number.isFinite(declared) && declared > limitBytes) {
    discard(req);
    return Promise.reject(new ApiError(413, errorTexts.tooLarge));
  }
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let total = 0;
    let refused = false;
    req.on("data", (chunk: Buffer) => {
      if (refused) return;
      total += chunk.length;
      if (total > limitBytes) {
        refused = true;
        chunks.length = 0;
        reject(new ApiError(413, errorTexts.tooLarge));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => {
      if (!refused) resolve(Buffer.concat(chunks));
    });
    req.on("error", (err) => {
      if (!refused) reject(err);
    });
  });
}

/** The body as a JSON object; no body at all counts as an empty object. */
export async function readJsonObject(req: IncomingMessage, limitBytes: number): Promise<JsonObject> {
  const raw = await readBody(req, limitBytes);
  if (raw.length === 0) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw.toString("utf8"));
  } catch {
    throw new ApiError(400, errorTexts.badJson);
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new ApiError(400, errorTexts.badJson);
  }
  return parsed as JsonObject;
}

/** Lets a refused body flow past so that the client can read the answer before the close. */
export function discard(req: IncomingMessage): void {
  req.resume();
}
