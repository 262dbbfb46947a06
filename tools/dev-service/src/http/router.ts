import type { IncomingMessage, ServerResponse } from "node:http";
import { ApiError, errorTexts } from "./apiError.ts";

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  params: Record<string, string>;
  query: URLSearchParams;
}

/**
 * What a handler returns: a value is sent as JSON with 200, `undefined` as an empty 204, and
 * `handled` means the handler wrote the response itself.
 */
export const handled = Symbol("handled");
export type HandlerResult = unknown;
export type Handler = (ctx: RequestContext) => HandlerResult | Promise<HandlerResult>;

interface Route {
  method: string;
  segments: string[];
  handler: Handler;
}

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): void {
    this.routes.push({ method, segments: splitPath(pattern), handler });
  }

  /** Finds the handler for a path; null when no route has this path at all. */
  resolve(method: string, pathname: string): { handler: Handler; params: Record<string, string> } | null {
    const rawSegments = splitPath(pathname);
    let pathKnown = false;
    for (const route of this.routes) {
      const params = matchSegments(route.segments, rawSegments);
      if (!params) continue;
      pathKnown = true;
      if (route.method === method || (method === "HEAD" && route.method === "GET")) {
        return { handler: route.handler, params };
      }
    }
    if (pathKnown) throw new ApiError(405, errorTexts.methodNotAllowed);
    return null;
  }
}

function splitPath(path: string): string[] {
  return path.split("/").slice(1);
}

/** ":name" takes one segment, decoded; a last "*name" takes the rest, still encoded. */
function matchSegments(pattern: string[], actual: string[]): Record<string, string> | null {
  const last = pattern[pattern.length - 1];
  const rest = last?.startsWith("*") ? last : undefined;
  if (rest ? actual.length < pattern.length : pattern.length !== actual.length) return null;
  const params: Record<string, string> = {};
  const fixed = rest ? pattern.length - 1 : pattern.length;
  for (let i = 0; i < fixed; i += 1) {
    const want = pattern[i] as string;
    const got = actual[i] as string;
    if (want.startsWith(":")) {
      params[want.slice(1)] = decodeSegment(got);
    } else if (want !== got) {
      return null;
    }
  }
  if (rest) params[rest.slice(1)] = actual.slice(fixed).join("/");
  return params;
}

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    throw new ApiError(400, errorTexts.badJson);
  }
}

export function sendJson(res: ServerResponse, status: number, value: unknown): void {
  const text = JSON.stringify(value);
  res.writeHead(status, {
    "content-type": "application/json; charset=utf-8",
    "content-length": Buffer.byteLength(text),
    "cache-control": "no-store",
  });
  res.end(text);
}

export function sendError(res: ServerResponse, status: number, text: string): void {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  // A body still on its way would otherwise keep the connection busy for the next request.
  res.setHeader("connection", "close");
  sendJson(res, status, { error: text });
}
