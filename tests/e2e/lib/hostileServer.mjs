// A hostile server on loopback: in front of the development service, it passes everything
// through (the gateway's WebSocket included) until a test sets a fault for some requests; those
// it answers itself, as a broken or malicious server would. It can also rewrite the frames the
// gateway sends, as a newer or stranger server would send them.
import { createServer, request as httpRequest } from "node:http";
import { WebSocket, WebSocketServer } from "ws";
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
  /**
   * The service does what was asked, and the answer it gives is replaced by this one: a success
   * of any shape for a change that was really made.
   */
  doneButAnswered: (status, contentType, body) => Object.assign(
    (res) => {
      res.writeHead(status, { "content-type": contentType });
      res.end(body);
    },
    { passThrough: true },
  ),
};

/** Sends `req` on to `target`, drops the service's answer once it is complete, then calls `answer`. */
function forwardThenAnswer(target, req, res, answer) {
  const upstream = httpRequest(
    { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
    (serviceAnswer) => {
      serviceAnswer.resume();
      serviceAnswer.on("end", () => answer(res));
    },
  );
  upstream.on("error", () => res.destroy());
  req.pipe(upstream);
}

/**
 * Joins the page's gateway connection to the service's through two WebSockets, passing each
 * text frame of the service through `rewrite` (parsed JSON in; JSON out, or a text sent as it is,
 * for frames no JSON writer would make). Returns close().
 */
function relayGateway(target, req, socket, head, rewrite) {
  const server = new WebSocketServer({ noServer: true });
  let page;
  const upstream = new WebSocket(`ws://${target.host}${req.url}`);
  const toService = [];
  const close = () => {
    upstream.terminate();
    page?.terminate();
    server.close();
  };
  server.handleUpgrade(req, socket, head, (client) => {
    page = client;
    client.on("message", (data) => {
      if (upstream.readyState === WebSocket.OPEN) upstream.send(data.toString());
      else toService.push(data.toString());
    });
    client.on("close", () => upstream.close());
  });
  upstream.on("open", () => toService.splice(0).forEach((text) => upstream.send(text)));
  upstream.on("message", (data) => {
    let text = data.toString();
    try {
      const rewritten = rewrite(JSON.parse(text));
      text = typeof rewritten === "string" ? rewritten : JSON.stringify(rewritten);
    } catch {
      // Not JSON: passed on as it came.
    }
    if (page?.readyState === WebSocket.OPEN) page.send(text);
  });
  upstream.on("close", (code) => page?.close(code >= 3000 || code === 1000 || code === 1008 ? code : 1000));
  upstream.on("error", close);
  return close;
}

/**
 * Starts the server in front of `targetUrl`. Returns { url, fault(method, pathPattern, answer),
 * holdGateway(on), rewriteGateway(rewrite), clear(), seen(pattern), stop() }; `answer` is one of
 * `faults`. Cross-origin preflights are passed through, so only the real request meets the fault.
 */
export async function startHostileServer(targetUrl) {
  const target = new URL(targetUrl);
  let rules = [];
  let gatewayHeld = false;
  let gatewayRewrite = null;
  const held = [];
  const log = [];
  const server = createServer((req, res) => {
    log.push(`${req.method} ${req.url}`);
    const rule = rules.find((r) => r.method === req.method && r.path.test(req.url ?? ""));
    if (rule) {
      res.setHeader("access-control-allow-origin", "*");
      if (rule.answer.passThrough) {
        forwardThenAnswer(target, req, res, rule.answer);
        return;
      }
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
    if (gatewayRewrite) {
      held.push(relayGateway(target, req, socket, head, gatewayRewrite));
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
    /** Gateway connections opened from now on see each frame of the service as `rewrite` makes it. */
    rewriteGateway(rewrite) {
      gatewayRewrite = rewrite;
    },
    clear() {
      rules = [];
      gatewayHeld = false;
      gatewayRewrite = null;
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
