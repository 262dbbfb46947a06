import { createWriteStream, rmSync, type WriteStream } from "node:fs";
import type { IncomingMessage } from "node:http";
import { join } from "node:path";
import { ApiError, errorTexts } from "../http/apiError.ts";
import { discard } from "../http/body.ts";
import { randomFileStem } from "../ids.ts";
import type { Attachment } from "../records.ts";
import { sessionUser, type RouteGroup } from "../routes/routeKit.ts";
import type { Service } from "../service.ts";
import { boundaryOf, MultipartParser, type PartHeaders } from "./multipart.ts";

// Room for the multipart framing around the file itself.
const FRAMING_ALLOWANCE_BYTES = 64 * 1024;
const NAME_MAX_CHARS = 200;
const MIME_PATTERN = /^[a-z0-9!#$&^_.+-]+\/[a-z0-9!#$&^_.+-]+$/;

export const uploadTexts = {
  noFile: "В запросе нет файла",
  failed: "Не удалось сохранить файл",
} as const;

export function cleanFileName(raw: string | undefined): string {
  const base = (raw ?? "").split(/[\\/]/).pop() ?? "";
  // eslint-disable-next-line no-control-regex
  const printable = [...base.replace(/[\u0000-\u001f\u007f]/g, "").trim()].slice(0, NAME_MAX_CHARS).join("");
  return printable === "" || printable === "." || printable === ".." ? "file" : printable;
}

export function cleanMime(raw: string | undefined): string {
  const mime = (raw ?? "").split(";")[0]?.trim().toLowerCase() ?? "";
  return MIME_PATTERN.test(mime) ? mime : "application/octet-stream";
}

interface Received {
  headers: PartHeaders;
  stem: string;
  path: string;
  size: number;
  stream: WriteStream;
  finished: Promise<void>;
}

/**
 * Holds the request while the file's stream has more buffered than it wants. A stream that has
 * already been ended never reports "drain" again, so the request goes on at once then: holding
 * it would leave the upload hanging with the rest of its body unread.
 */
function waitForRoom(req: IncomingMessage, stream: WriteStream): void {
  if (stream.writableEnded || stream.destroyed || !stream.writableNeedDrain) return;
  req.pause();
  const resume = (): void => {
    stream.off("drain", resume);
    stream.off("close", resume);
    req.resume();
  };
  stream.on("drain", resume);
  stream.on("close", resume);
}

/** Streams the `file` field to the files folder; every other field is skipped. */
function receiveUpload(svc: Service, req: IncomingMessage): Promise<Received> {
  const boundary = boundaryOf(req.headers["content-type"]);
  const limit = svc.config.maxUploadBytes;
  return new Promise((resolve, reject) => {
    let received: Received | undefined;
    let failed = false;
    const fail = (err: unknown): void => {
      if (failed) return;
      failed = true;
      if (received) {
        received.stream.destroy();
        rmSync(received.path, { force: true });
      }
      discard(req);
      reject(err);
    };
    const parser = new MultipartParser(boundary, (headers) => {
      if (received || headers.name !== "file" || headers.filename === undefined) return null;
      const stem = randomFileStem();
      const path = join(svc.config.filesDir, stem);
      const stream = createWriteStream(path);
      const finished = new Promise<void>((done, broken) => {
        stream.on("finish", done);
        stream.on("error", broken);
      });
      finished.catch(() => fail(new ApiError(500, uploadTexts.failed)));
      const part: Received = { headers, stem, path, size: 0, stream, finished };
      received = part;
      return {
        write(chunk) {
          part.size += chunk.length;
          if (part.size > limit) throw new ApiError(413, errorTexts.fileTooLarge);
          return stream.write(chunk);
        },
        end() {
          stream.end();
        },
      };
    });
    req.on("data", (chunk: Buffer) => {
      if (failed) return;
      try {
        if (!parser.push(chunk) && received) waitForRoom(req, received.stream);
      } catch (err) {
        fail(err);
      }
    });
    req.on("end", () => {
      if (failed) return;
      if (!parser.complete) return fail(new ApiError(400, errorTexts.badJson));
      if (!received) return fail(new ApiError(400, uploadTexts.noFile));
      const done = received;
      done.finished.then(() => resolve(done), fail);
    });
    req.on("error", fail);
    // A client that goes away mid-upload leaves no half-written file behind.
    req.on("close", () => {
      if (!req.complete) fail(new ApiError(400, errorTexts.badJson));
    });
  });
}

export const uploadRoutes: RouteGroup = (router, svc) => {
  router.add("POST", "/api/upload", async (ctx) => {
    let me: string;
    try {
      me = sessionUser(svc, ctx).userId;
      const declared = Number(ctx.req.headers["content-length"] ?? "0");
      if (Number.isFinite(declared) && declared > svc.config.maxUploadBytes + FRAMING_ALLOWANCE_BYTES) {
        throw new ApiError(413, errorTexts.fileTooLarge);
      }
    } catch (err) {
      discard(ctx.req);
      throw err;
    }
    const received = await receiveUpload(svc, ctx.req);
    const url = `/files/${received.stem}`;
    const attachment: Attachment = {
      url,
      name: cleanFileName(received.headers.filename),
      mime: cleanMime(received.headers.contentType),
      size: received.size,
    };
    svc.store.data.uploads[url] = {
      stored_name: received.stem,
      name: attachment.name,
      mime: attachment.mime,
      size: attachment.size,
      owner_id: me,
    };
    svc.store.changed();
    return attachment;
  });
};
