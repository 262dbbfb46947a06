// A hostile server on loopback: in front of the development service, it passes everything
// through (the gateway's WebSocket included) until a test sets a fault for some requests; those
// it answers itself, as a broken or malicious server would.
import { createServer } from "node:http";
import { forwardRequest, forwardUpgrade } from "./passThrough.mjs";

/** Answers a hostile server gives. Each takes the response and a list to hold what must be freed. */
export const faults = {
  status: (status, body) => (res) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(body);
  },
  empty: () => faults.status(200, ""),
  portal: () => (res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end("<!doctype html><html><head><title>Wi-Fi</title></head><body><form>Войдите в сеть</form></body></html>");
  },
  garbage: () => (res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(Buffer.from([0x00, 0xff, 0x7b, 0x7b, 0x89, 0x50, 0x4e, 0x47]));
  },
  json: (value) => faults.status(200, JSON.stringify(value)),
  /** Promises 400 bytes, sends a few and drops the connection. */
  cut: () => (res) => {
    res.writeHead(200, { "content-type": "application/json", "content-length": "400" });
    res.write('{"id":"m1","content":');
    setTimeout(() => res.socket?.destroy(), 20);
  },
  /** Sends the request back to where it came from, method and body kept. */
  redirectLoop: () => (res, req) => {
    res.writeHead(307, { location: req.url });
    res.end();
  },
  /** Never answers; the connection stays open until the test ends. */
  never: () => (res, _req, held) => held.push(() => res.socket?.destroy()),
};

/**
 * Starts the server in front of `targetUrl`. Returns { url, fault(method, pathPattern, answer),
 * holdGateway(on), clear(), seen(pattern), stop() }; `answer` is one of `faults`. Cross-origin preflights are
 * passed through, so only the real request meets the fault.
 */
export async function startHostileServer(targetUrl) {
  const target = new URL(targetUrl);
  let rules = [];
  let gatewayHeld = false;
  const held = [];
  const log = [];
  const server = createServer((req, res) => {
    log.push(`${req.method} ${req.url}`);
    const rule = rules.find((r) => r.method === req.method && r.path.test(req.url ?? ""));
    if (rule) {
      res.setHeader("access-control-allow-origin", "*");
      req.resume();
      rule.answer(res, req, held);
      return;
    }
    forwardRequest(target, req, res);
  });
  // The gateway: the upgrade request and everything after it go through as raw bytes.
  server.on("upgrade", (req, socket, head) => {
    log.push(`UPGRADE ${req.url}`);
    if (gatewayHeld) {
      // Takes the connection and never answers the handshake.
      held.push(() => socket.destroy());
      return;
    }
    held.push(forwardUpgrade(target, req, socket, head));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    fault(method, path, answer) {
      rules.push({ method, path, answer });
    },
    /** While on, gateway connections are taken and never answered. */
    holdGateway(on) {
      gatewayHeld = on;
    },
    clear() {
      rules = [];
      gatewayHeld = false;
    },
    /** The requests seen whose "METHOD path" matches. */
    seen: (pattern) => log.filter((line) => pattern.test(line)),
    async stop() {
      held.splice(0).forEach((free) => free());
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
