// The real program's page against hostile conditions: its render process killed (the window must
// come back to the signed-in view by itself), and content that tries to read local files or run
// scripts from elsewhere.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { startDisplay, waitFor } from "./lib/display.mjs";
import {
  launchProgram,
  evaluate,
  reloadSignedIn,
  registerAccount,
  rendererProcesses,
  savePageScreenshot,
} from "./lib/program.mjs";
import { startDevService } from "./lib/webPage.mjs";

let display;
let service;
let program;
let client;
let token;
// A server on loopback that the page may fetch from (it answers CORS) and that must never be
// asked for the injected script.
let helper;
const helperRequests = [];

before(async () => {
  display = await startDisplay({ windowManager: true });
  service = await startDevService();
  helper = createServer((request, response) => {
    helperRequests.push(request.url);
    response.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/javascript" });
    response.end("window.__injected = true;");
  });
  await new Promise((resolve) => helper.listen(0, "127.0.0.1", resolve));
  token = await registerAccount(service.url, "hard" + Date.now().toString(36));
  program = await launchProgram(display);
  client = await program.connect();
  await reloadSignedIn(client, service.url, token);
});

after(async () => {
  await client?.close().catch(() => {});
  await program?.stop();
  helper?.close();
  await service?.stop();
  await display?.stop();
});

const helperUrl = (path) => `http://127.0.0.1:${helper.address().port}${path}`;

test("the page reads no local file and runs no script from elsewhere, and still reaches servers", async () => {
  const outcome = await evaluate(
    client,
    `(async () => {
       const settle = (promise) => promise.then((value) => "read: " + value, () => "refused");
       const load = (element, attribute, url) => new Promise((resolve) => {
         element.onload = () => resolve("loaded");
         element.onerror = () => resolve("refused");
         element[attribute] = url;
         if (element.tagName === "SCRIPT") document.head.append(element);
       });
       const xhr = new Promise((resolve) => {
         const request = new XMLHttpRequest();
         request.open("GET", "file:///etc/hostname");
         request.onload = () => resolve("read: " + request.responseText);
         request.onerror = () => resolve("refused");
         request.send();
       });
       const inline = document.createElement("script");
       inline.textContent = "window.__inline = true";
       document.head.append(inline);
       return {
         fetchFile: await settle(fetch("file:///etc/hostname").then((r) => r.text())),
         xhrFile: await xhr,
         imageFile: await load(new Image(), "src", "file:///usr/share/icons/hicolor/48x48/apps/chromium.png"),
         foreignScript: await load(document.createElement("script"), "src", ${JSON.stringify(helperUrl("/injected.js"))}),
         injected: window.__injected === true,
         inline: window.__inline === true,
         server: await settle(fetch(${JSON.stringify(helperUrl("/data"))}).then((r) => r.status)),
       };
     })()`,
  );
  assert.deepEqual(outcome, {
    fetchFile: "refused",
    xhrFile: "refused",
    imageFile: "refused",
    foreignScript: "refused",
    injected: false,
    inline: false,
    server: "read: 200",
  });
  assert.deepEqual(helperRequests, ["/data"], "the injected script was never asked for");
  // The signed-in view works under the policy: styles applied, the guild bar drawn.
  assert.equal(await evaluate(client, `getComputedStyle(document.querySelector(".guildbar")).display !== "inline"`), true);
});

test("a killed render process comes back on the signed-in view, again and again", async () => {
  for (let death = 1; death <= 3; death++) {
    const [renderer] = rendererProcesses(program.pid);
    assert.ok(renderer, "the program has a render process");
    process.kill(renderer, "SIGKILL");
    await waitFor(() => !rendererProcesses(program.pid).includes(renderer), "the render process to end");
    // The DevTools session of the old renderer is gone with it: connect again.
    await client.close().catch(() => {});
    await waitFor(
      async () => {
        try {
          client = await program.connect();
          return await evaluate(client, `document.querySelector(".guildbar") !== null`);
        } catch {
          await client?.close().catch(() => {});
          return false;
        }
      },
      `the signed-in view after death ${death}`,
      30_000,
    );
    assert.equal(await evaluate(client, `document.querySelector(".auth") === null`), true);
  }
  await savePageScreenshot(client, "renderer-restarted");
  assert.match(program.output(), /render process was killed/);
  assert.equal(program.process.exitCode, null, "the program runs on");
});
