// The LiveKit web client library in Debian's Chromium as a plain room participant: the page of
// tools/media-service/browser (one room per page, driven through its window functions) served
// on loopback, and a browser with fake devices whose WebRTC may use loopback addresses.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { launchChromium, loopbackWebRtcFlags } from "./chromium.mjs";
import { repoRoot } from "./program.mjs";

/** Serves the client page and the client library's browser build. Returns { url, stop() }. */
export async function startClientPageServer() {
  const browserFolder = join(repoRoot, "tools/media-service/browser");
  const files = {
    "/": [readFileSync(join(browserFolder, "page.html")), "text/html"],
    "/client.js": [readFileSync(join(browserFolder, "client.js")), "text/javascript"],
    "/livekit-client.umd.js": [readFileSync(join(repoRoot, "node_modules/livekit-client/dist/livekit-client.umd.js")), "text/javascript"],
  };
  const server = createServer((req, res) => {
    const file = files[req.url ?? ""];
    if (!file) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": file[1] }).end(file[0]);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    stop: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/** Chromium with fake devices; `toneWav` feeds the fake microphone with a known sound. */
export function launchMediaBrowser(toneWav) {
  const args = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", ...loopbackWebRtcFlags, "--autoplay-policy=no-user-gesture-required"];
  if (toneWav) args.push(`--use-file-for-fake-audio-capture=${toneWav}`);
  return launchChromium(args);
}

/**
 * A client page in a context of its own, connected to nothing yet; `initScripts` run in it before
 * its own scripts.
 */
export async function openMediaClient(browser, pageUrl, { viewport, initScripts = [] } = {}) {
  const context = await browser.newContext(viewport ? { viewport } : {});
  const page = await context.newPage();
  for (const script of initScripts) await page.addInitScript(script);
  page.on("console", (message) => {
    if (process.env.VELMORA_MEDIA_DEBUG) console.log(`[page] ${message.text()}`);
  });
  await page.goto(pageUrl);
  await page.waitForFunction(() => globalThis.ready === true);
  return page;
}

/** Calls one function of the client page with JSON arguments and returns its answer. */
export function callClient(page, name, ...args) {
  return page.evaluate(([n, a]) => globalThis[n](...a), [name, args]);
}
