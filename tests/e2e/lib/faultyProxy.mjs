// A loopback proxy in front of the development service that can misbehave on purpose: it passes
// everything through until told to stall uploads (stop reading them and never answer), to cut
// them off near their end, or to drop the gateway's sockets and refuse new ones.
import { createServer, request } from "node:http";
import { connect } from "node:net";

/**
 * Starts the proxy for the service at `targetUrl`. Returns { url, setUploads(mode),
 * setGateway(open), close() }; upload modes: "pass", "stall", "cut" (the connection is dropped
 * once 99% of the body has arrived).
 */
export async function startFaultyProxy(targetUrl) {
  const target = new URL(targetUrl);
  let uploads = "pass";
  let gatewayOpen = true;
  const sockets = new Set();
  const gatewaySockets = new Set();

  const server = createServer((req, res) => {
    const isUpload = req.method === "POST" && req.url.startsWith("/api/upload");
    if (isUpload && uploads === "stall") {
      // Reads a little, then nothing more: the sender's buffers fill and no answer ever comes.
      req.once("data", () => req.pause());
      return;
    }
    if (isUpload && uploads === "cut") {
      const total = Number(req.headers["content-length"] ?? "0");
      let received = 0;
      req.on("data", (chunk) => {
        received += chunk.length;
        if (received >= total * 0.99) req.socket.destroy();
      });
      return;
    }
    const upstream = request(
      { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  server.on("upgrade", (req, socket, head) => {
    if (!gatewayOpen) {
      socket.destroy();
      return;
    }
    const upstream = connect(Number(target.port), target.hostname, () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      upstream.write(lines.join("\r\n") + "\r\n\r\n");
      upstream.write(head);
      socket.pipe(upstream).pipe(socket);
    });
    const pair = { socket, upstream };
    gatewaySockets.add(pair);
    const end = () => {
      gatewaySockets.delete(pair);
      socket.destroy();
      upstream.destroy();
    };
    socket.on("error", end);
    socket.on("close", end);
    upstream.on("error", end);
    upstream.on("close", end);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    setUploads(mode) {
      uploads = mode;
    },
    setGateway(open) {
      gatewayOpen = open;
      if (!open) for (const pair of [...gatewaySockets]) pair.socket.destroy();
    },
    close() {
      for (const socket of sockets) socket.destroy();
      for (const pair of gatewaySockets) pair.socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
