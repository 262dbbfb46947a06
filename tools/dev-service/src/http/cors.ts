import type { IncomingMessage, ServerResponse } from "node:http";

// Credentials travel in the Authorization header, never in cookies, so any origin may call:
// the desktop page ("vlm://app") as well as a page served from loopback.
export function applyCors(res: ServerResponse): void {
  res.setHeader("access-control-allow-origin", "*");
}

export function isPreflight(req: IncomingMessage): boolean {
  return req.method === "OPTIONS";
}

export function answerPreflight(res: ServerResponse): void {
  res.writeHead(204, {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS",
    "access-control-allow-headers": "authorization, content-type",
    "access-control-max-age": "600",
    "content-length": "0",
  });
  res.end();
}
