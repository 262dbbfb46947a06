import { ApiError, errorTexts } from "../http/apiError.ts";

const HEADER_LIMIT_BYTES = 16 * 1024;
const CRLF = Buffer.from("\r\n");
const HEADER_END = Buffer.from("\r\n\r\n");

export interface PartHeaders {
  name: string | undefined;
  filename: string | undefined;
  contentType: string | undefined;
}

/** Receives one part's bytes; `write` returns false when the caller should wait for `drain`. */
export interface PartSink {
  write(chunk: Buffer): boolean;
  end(): void;
}

type ParserState = "preamble" | "afterDelimiter" | "headers" | "body" | "done";

export function boundaryOf(contentType: string | undefined): string {
  const match = /^multipart\/form-data\s*;.*?\bboundary=(?:"([^"]{1,70})"|([^\s;]{1,70}))/i.exec(contentType ?? "");
  const boundary = match?.[1] ?? match?.[2];
  if (!boundary) throw new ApiError(400, errorTexts.badJson);
  return boundary;
}

/**
 * A streaming multipart/form-data reader: parts are handed to sinks as their bytes arrive,
 * so a large file never sits in memory whole.
 */
export class MultipartParser {
  private readonly delimiter: Buffer;
  // The body's first delimiter has no line break before it; one is put in front so that every
  // delimiter looks the same.
  private buffer: Buffer = Buffer.from(CRLF);
  private state: ParserState = "preamble";
  private sink: PartSink | null = null;

  constructor(
    boundary: string,
    private readonly openPart: (headers: PartHeaders) => PartSink | null,
  ) {
    this.delimiter = Buffer.from(`\r\n--${boundary}`);
  }

  get complete(): boolean {
    return this.state === "done";
  }

  /** Feeds bytes; returns false when a sink asked the caller to wait. */
  push(chunk: Buffer): boolean {
    this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
    let keepGoing = true;
    for (;;) {
      switch (this.state) {
        case "preamble": {
          const index = this.buffer.indexOf(this.delimiter);
          if (index < 0) {
            this.keepTail();
            return keepGoing;
          }
          this.buffer = this.buffer.subarray(index + this.delimiter.length);
          this.state = "afterDelimiter";
          break;
        }
        case "afterDelimiter": {
          if (this.buffer.length < 2) return keepGoing;
          if (this.buffer[0] === 0x2d && this.buffer[1] === 0x2d) {
            this.state = "done";
            this.buffer = Buffer.alloc(0);
            return keepGoing;
          }
          if (!this.buffer.subarray(0, 2).equals(CRLF)) throw new ApiError(400, errorTexts.badJson);
          this.buffer = this.buffer.subarray(2);
          this.state = "headers";
          break;
        }
        case "headers": {
          const index = this.buffer.indexOf(HEADER_END);
          if (index < 0) {
            if (this.buffer.length > HEADER_LIMIT_BYTES) throw new ApiError(400, errorTexts.badJson);
            return keepGoing;
          }
          const headers = parseHeaders(this.buffer.subarray(0, index).toString("utf8"));
          this.buffer = this.buffer.subarray(index + HEADER_END.length);
          this.sink = this.openPart(headers);
          this.state = "body";
          break;
        }
        case "body": {
          const index = this.buffer.indexOf(this.delimiter);
          if (index < 0) {
            // Bytes that could be the start of a delimiter wait for the next chunk.
            const safe = this.buffer.length - (this.delimiter.length - 1);
            if (safe > 0) {
              if (this.sink && !this.sink.write(this.buffer.subarray(0, safe))) keepGoing = false;
              this.buffer = this.buffer.subarray(safe);
            }
            return keepGoing;
          }
          if (this.sink) {
            if (index > 0 && !this.sink.write(this.buffer.subarray(0, index))) keepGoing = false;
            this.sink.end();
            this.sink = null;
          }
          this.buffer = this.buffer.subarray(index + this.delimiter.length);
          this.state = "afterDelimiter";
          break;
        }
        case "done":
          this.buffer = Buffer.alloc(0);
          return keepGoing;
      }
    }
  }

  private keepTail(): void {
    const keep = this.delimiter.length - 1;
    if (this.buffer.length > keep) this.buffer = this.buffer.subarray(this.buffer.length - keep);
  }
}

function parseHeaders(block: string): PartHeaders {
  const headers: PartHeaders = { name: undefined, filename: undefined, contentType: undefined };
  for (const line of block.split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const key = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    if (key === "content-type") headers.contentType = value;
    if (key === "content-disposition") {
      headers.name = dispositionParam(value, "name");
      headers.filename = dispositionParam(value, "filename");
    }
  }
  return headers;
}

function dispositionParam(value: string, key: string): string | undefined {
  const pattern = new RegExp(`;\\s*${key}="((?:[^"\\\\]|\\\\.)*)"|;\\s*${key}=([^;\\s]+)`, "i");
  const match = pattern.exec(value);
  if (!match) return undefined;
  const quoted = match[1];
  const text = quoted !== undefined ? quoted.replace(/\\(.)/g, "$1") : (match[2] as string);
  return undoFormEscapes(text);
}

// Browsers write a double quote, CR and LF in a form's names as "%22", "%0D" and "%0A" (the
// HTML form encoding); nothing else is escaped, so only these are turned back.
const FORM_ESCAPES: Record<string, string> = { "%22": '"', "%0d": "\r", "%0a": "\n" };

function undoFormEscapes(text: string): string {
  return text.replace(/%(22|0d|0a)/gi, (escape) => FORM_ESCAPES[escape.toLowerCase()] as string);
}
