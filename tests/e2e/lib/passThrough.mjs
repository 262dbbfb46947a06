// Passing requests through a test front to the real service behind it: plain HTTP requests,
// and WebSocket upgrades as raw bytes once the handshake has been replayed upstream.
import { request as httpRequest } from "node:http";
import { connect } from "node:net";

/** Sends `req` on to `target` (a URL) and its answer back through `res`. */
export function forwardRequest(target, req, res) {
  const upstream = httpRequest(
    { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
    (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    },
  );
  upstream.on("error", () => res.destroy());
  req.pipe(upstream);
}

/**
 * Replays an upgrade request to `target` and joins the two sockets. Returns close(), which ends
 * both; an error or the end of either side ends both too.
 */
export function forwardUpgrade(target, req, socket, head) {
  const upstream = connect(Number(target.port), target.hostname, () => {
    const lines = [`${req.method} ${req.url} HTTP/1.1`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
    upstream.write(lines.join("\r\n") + "\r\n\r\n");
    upstream.write(head);
    upstream.pipe(socket);
    socket.pipe(upstream);
  });
  const close = () => {
    upstream.destroy();
    socket.destroy();
  };
  for (const side of [socket, upstream]) {
    side.on("error", close);
    side.on("close", close);
  }
  return close;
}
