// A loopback proxy in front of the development service that can misbehave on purpose: it passes
// everything through until told to stall uploads (stop reading them and never answer), to cut
// them off near their end, or to drop the gateway's sockets and refuse new ones.
import { createServer } from "node:http";
import { forwardRequest, forwardUpgrade } from "./passThrough.mjs";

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
    forwardRequest(target, req, res);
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
    const pair = { close: forwardUpgrade(target, req, socket, head) };
    gatewaySockets.add(pair);
    socket.on("close", () => gatewaySockets.delete(pair));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    setUploads(mode) {
      uploads = mode;
    },
    setGateway(open) {
      gatewayOpen = open;
      if (!open) for (const pair of [...gatewaySockets]) pair.close();
    },
    close() {
      for (const socket of sockets) socket.destroy();
      for (const pair of [...gatewaySockets]) pair.close();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
