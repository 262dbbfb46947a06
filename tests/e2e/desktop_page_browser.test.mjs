// The same page in a plain browser (Debian's Chromium) against the development service: no title
// bar, no update card, no desktop class, no call meant for a desktop host, and links and drops
// keep the browser's own behaviour.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildWeb, launchBrowser, startDevService, startPreview } from "./lib/webPage.mjs";

const PASSWORD = "secret-42";

let service;
let preview;
let browser;

before(async () => {
  // A newer release is on offer: a browser page must still never look for it.
  const updatesDir = mkdtempSync(join(tmpdir(), "velmora-e2e-browser-updates-"));
  mkdirSync(updatesDir, { recursive: true });
  writeFileSync(join(updatesDir, "latest.json"), JSON.stringify({ version: "9.9.9", notes: "", platforms: {} }));
  service = await startDevService({ updatesDir });
  preview = await startPreview(buildWeb(service.url));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await preview?.stop();
  await service?.stop();
});

test("outside the desktop the page has no title bar, no update card and calls no host", async () => {
  const login = "web" + Date.now().toString(36);
  const registered = await fetch(`${service.url}/api/auth/register`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ username: login, password: PASSWORD }),
  });
  assert.equal(registered.ok, true);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(message.type() + ": " + message.text());
  });
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));

  await page.goto(preview.url);
  await page.locator("input[name=username]").fill(login);
  await page.locator("input[name=password]").fill(PASSWORD);
  await page.locator("button[type=submit]").click();
  await page.locator(".guildbar").waitFor();
  await page.waitForTimeout(500);

  assert.deepEqual(
    await page.evaluate(() => ({
      ipc: "__VLM_IPC__" in window,
      desktopClass: document.documentElement.classList.contains("desktop"),
      titleBar: document.querySelector(".titlebar") !== null,
      updateButton: document.querySelector(".tb-update") !== null,
      updateCard: document.querySelector(".update-card") !== null,
      paddingTop: getComputedStyle(document.getElementById("root")).paddingTop,
    })),
    { ipc: false, desktopClass: false, titleBar: false, updateButton: false, updateCard: false, paddingTop: "0px" },
  );
  assert.deepEqual(requests.filter((url) => url.includes("/updates/")), []);
  // A call meant for the host would reject ("not running in the desktop shell") or warn.
  assert.deepEqual(problems, []);

  // A drop is left to the browser.
  assert.equal(
    await page.evaluate(() => {
      const drop = new Event("drop", { bubbles: true, cancelable: true });
      document.body.dispatchEvent(drop);
      return drop.defaultPrevented;
    }),
    false,
  );

  // A link follows its own target.
  const target = `${preview.url}?followed=1`;
  await page.evaluate((href) => {
    const link = document.createElement("a");
    link.id = "followed";
    link.href = href;
    link.textContent = "ссылка";
    link.style.cssText = "position:fixed;left:300px;top:300px;z-index:1000";
    document.body.appendChild(link);
  }, target);
  await page.locator("#followed").click();
  await page.waitForURL(target);
  await context.close();
});
