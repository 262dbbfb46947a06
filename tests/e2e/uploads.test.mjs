// Files through the composer in a real browser against the development service, which serves
// the page itself: sizes from 1 KB to 50 MB arrive at the other user and open, odd names stay
// text, and an upload that stalls, is cut off or gets a broken answer ends in a notice with
// nothing typed lost.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pngImage } from "./lib/pngImage.mjs";
import { screenshotFolder } from "./lib/program.mjs";
import { startFaultyProxy } from "./lib/faultyProxy.mjs";
import { api, buildWeb, launchBrowser, startDevService, waitForServiceState, registerAccount } from "./lib/webPage.mjs";

const PASSWORD = "secret-42";
const STALLED = /^Загрузка «.+» остановилась: сервер не отвечает$/;

let dataFile;
let fileDir;
let service;
let proxy;
let browser;
let alice;
let bob;

function fileOnDisk(name, bytes) {
  const path = join(fileDir, name);
  writeFileSync(path, bytes);
  return { path, bytes, sha: createHash("sha256").update(bytes).digest("hex") };
}

const register = (login, displayName) => registerAccount(service.url, { login, displayName, password: PASSWORD });

async function openAs(pageUrl, token) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(15_000);
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  await page.goto(pageUrl);
  await page.evaluate((value) => localStorage.setItem("vlm.token", value), token);
  await page.reload();
  await page.locator(".guildbar").waitFor();
  await page.locator(".guild-list .guild-icon").first().click();
  await page.locator(".chat .main-header h3", { hasText: "файлы" }).waitFor();
  return page;
}

const field = (page) => page.locator(".composer textarea");
const chooser = (page) => page.locator(".composer input[type=file]");
const message = (page, text) => page.locator(".msg", { hasText: text });
const errorToast = (page) => page.locator(".toast.error");

/** The bytes behind an address, fetched by the page as a user opening it would. */
function openedInPage(page, url) {
  return page.evaluate(async (address) => {
    const response = await fetch(address);
    const bytes = await response.arrayBuffer();
    const digest = await crypto.subtle.digest("SHA-256", bytes);
    const sha = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    return { status: response.status, size: bytes.byteLength, sha };
  }, url);
}

async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, name + ".png") });
}

before(async () => {
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-uploads-")), "state.json");
  fileDir = mkdtempSync(join(tmpdir(), "velmora-upload-files-"));
  // The page's built-in address leads nowhere: it works only by using the service that served it.
  const webDir = buildWeb("http://127.0.0.1:9");
  service = await startDevService({ dataFile, webDir });
  proxy = await startFaultyProxy(service.url);
  browser = await launchBrowser();
  const aliceToken = await register("alice", "Алиса");
  const bobToken = await register("bob", "Боб");
  await api(service.url, aliceToken, "POST", "/guilds", { name: "Файлы" });
  const guild = await waitForServiceState(dataFile, (state) => Object.values(state.guilds).find((g) => g.name === "Файлы"), "the guild");
  await api(service.url, aliceToken, "POST", `/guilds/${guild.id}/channels`, { name: "файлы", kind: "text" });
  await api(service.url, bobToken, "POST", `/invites/${guild.invite_code}`);
  await waitForServiceState(dataFile, (state) => Object.keys(state.guilds[guild.id].members).length === 2, "both members");
  // Alice goes through the proxy that can misbehave; Bob straight to the service.
  alice = await openAs(proxy.url + "/app/", aliceToken);
  bob = await openAs(service.url + "/app/", bobToken);
});

after(async () => {
  await browser?.close();
  await proxy?.close();
  await service?.stop();
});

test("files of 1 KB, 17 KB, 1 MB and 50 MB arrive at the other user and open; progress shows", async () => {
  const files = [
    { label: "1 KB", name: "one-kb.txt", bytes: randomBytes(1024) },
    { label: "17 KB", name: "seventeen-kb.png", bytes: pngImage(80, 70, "noise") },
    { label: "1 MB", name: "one-mb.bin", bytes: randomBytes(1024 * 1024) },
    { label: "50 MB", name: "fifty-mb.bin", bytes: randomBytes(50 * 1024 * 1024) },
  ];
  assert.ok(files[1].bytes.length > 16_900 && files[1].bytes.length < 18_000, `the picture is ${files[1].bytes.length} bytes`);
  for (const upload of files) {
    const file = fileOnDisk(upload.name, upload.bytes);
    // Every width the progress bar takes, as the page draws it.
    await alice.evaluate(() => {
      window.seenProgress = [];
      window.progressWatch?.disconnect();
      window.progressWatch = new MutationObserver(() => {
        for (const bar of document.querySelectorAll(".pf-bar > div")) window.seenProgress.push(parseFloat(bar.style.width));
      });
      window.progressWatch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["style"] });
    });
    await chooser(alice).setInputFiles(file.path);
    const text = "файл " + upload.label;
    await field(alice).fill(text);
    await field(alice).press("Enter");

    const arrived = message(bob, text);
    await arrived.waitFor({ timeout: 60_000 });
    await alice.locator(".pending-files").waitFor({ state: "detached" });
    const url = upload.name.endsWith(".png")
      ? await arrived.locator("img.att-img").getAttribute("src")
      : await arrived.locator("a.att-file").getAttribute("href");
    assert.ok(url.startsWith(service.url + "/files/"), url);
    const opened = await openedInPage(bob, url);
    assert.deepEqual(opened, { status: 200, size: upload.bytes.length, sha: file.sha }, upload.label);
    if (upload.name.endsWith(".png")) {
      const image = arrived.locator("img.att-img");
      await image.scrollIntoViewIfNeeded();
      await bob.waitForFunction((node) => node.complete && node.naturalWidth === 80, await image.elementHandle());
    }
    if (upload.label === "50 MB") {
      const seen = await alice.evaluate(() => window.seenProgress);
      assert.ok(seen.some((width) => width > 0 && width < 100), `progress seen: ${seen.slice(0, 20)}`);
    }
  }
  await screenshot(bob, "uploads-arrived");
});

test("odd names stay text: markup, 300 characters, no extension, and an empty file", async () => {
  const names = [`<img src=x onerror="document.title='hacked'">.txt`, "д".repeat(296) + ".bin", "README", "пусто.txt"];
  const files = names.map((name, index) => fileOnDisk(`odd-${index}`, index === 3 ? Buffer.alloc(0) : randomBytes(100 + index)));
  await chooser(alice).setInputFiles(files.map((file, index) => ({ name: names[index], mimeType: "", buffer: file.bytes })));
  assert.deepEqual(await alice.locator(".pf-name").allTextContents(), names);
  await field(alice).fill("странные имена");
  await field(alice).press("Enter");

  const arrived = message(bob, "странные имена");
  await arrived.waitFor();
  await arrived.locator("a.att-file").nth(3).waitFor();
  // The service keeps at most 200 characters of a name; the page shows what it keeps.
  const kept = names.map((name) => [...name].slice(0, 200).join(""));
  assert.deepEqual(await arrived.locator(".att-name").allTextContents(), kept);
  await waitForServiceState(
    dataFile,
    (state) => kept.every((name) => Object.values(state.uploads).some((upload) => upload.name === name)),
    "the names stored",
  );
  assert.equal(await arrived.locator(".att-file .muted").nth(3).textContent(), "0 Б");
  const empty = await openedInPage(bob, await arrived.locator("a.att-file").nth(3).getAttribute("href"));
  assert.deepEqual([empty.status, empty.size], [200, 0]);
  for (const page of [alice, bob]) {
    assert.notEqual(await page.title(), "hacked");
    assert.equal(await page.locator(".messages img:not(.att-img)").count(), 0);
    const { scroll, width } = await page.locator(".messages").evaluate((box) => ({ scroll: box.scrollWidth, width: box.clientWidth }));
    assert.ok(scroll <= width, `the list is ${scroll}px wide in ${width}px`);
  }
});

test("a service that stops answering mid-upload ends in a notice; the text and file stay", async () => {
  const file = fileOnDisk("stalled.bin", randomBytes(4 * 1024 * 1024));
  proxy.setUploads("stall");
  await chooser(alice).setInputFiles(file.path);
  await field(alice).fill("застрявший файл");
  await field(alice).press("Enter");
  assert.equal(await field(alice).inputValue(), "");
  await errorToast(alice).filter({ hasText: STALLED }).waitFor({ timeout: 40_000 });
  assert.match(await errorToast(alice).textContent(), /«stalled\.bin»/);
  assert.equal(await field(alice).inputValue(), "застрявший файл");
  assert.deepEqual(await alice.locator(".pf-name").allTextContents(), ["stalled.bin"]);
  await screenshot(alice, "upload-stalled");

  // With the service answering again the same send goes through.
  proxy.setUploads("pass");
  await field(alice).press("Enter");
  await message(bob, "застрявший файл").locator(".att-name", { hasText: "stalled.bin" }).waitFor({ timeout: 30_000 });
  await alice.locator(".pending-files").waitFor({ state: "detached" });
});

test("removing a file stuck on its way gives the text back, without a notice", async () => {
  const file = fileOnDisk("stuck.bin", randomBytes(2 * 1024 * 1024));
  await errorToast(alice).waitFor({ state: "detached" });
  proxy.setUploads("stall");
  await chooser(alice).setInputFiles(file.path);
  await field(alice).fill("текст не пропадёт");
  await field(alice).press("Enter");
  assert.equal(await field(alice).inputValue(), "");
  await alice.waitForTimeout(500);
  await alice.locator(".pf-x").click();
  await alice.locator(".pending-files").waitFor({ state: "detached" });
  assert.equal(await field(alice).inputValue(), "текст не пропадёт");
  await alice.waitForTimeout(300);
  assert.deepEqual(await errorToast(alice).allTextContents(), []);
  proxy.setUploads("pass");
  await field(alice).press("Enter");
  await message(bob, "текст не пропадёт").waitFor();
  assert.equal(await message(bob, "текст не пропадёт").locator(".attachments").count(), 0);
});

test("an upload cut off at 99% and an answer that is not JSON end in a notice; nothing is lost", async () => {
  const file = fileOnDisk("cut.bin", randomBytes(3 * 1024 * 1024));
  proxy.setUploads("cut");
  await chooser(alice).setInputFiles(file.path);
  await field(alice).fill("оборванная загрузка");
  await field(alice).press("Enter");
  await errorToast(alice).filter({ hasText: "Не удалось загрузить файл" }).waitFor();
  assert.equal(await field(alice).inputValue(), "оборванная загрузка");
  assert.deepEqual(await alice.locator(".pf-name").allTextContents(), ["cut.bin"]);
  proxy.setUploads("pass");

  await alice.route("**/api/upload", (route) => route.fulfill({ status: 200, contentType: "application/json", body: "{не json" }));
  await errorToast(alice).waitFor({ state: "detached" });
  await field(alice).press("Enter");
  await errorToast(alice).filter({ hasText: "Сервер прислал ответ, который не удалось прочитать." }).waitFor();
  assert.equal(await field(alice).inputValue(), "оборванная загрузка");
  assert.deepEqual(await alice.locator(".pf-name").allTextContents(), ["cut.bin"]);
  await alice.unroute("**/api/upload");
  assert.equal(await message(bob, "оборванная загрузка").count(), 0);

  await field(alice).press("Enter");
  await message(bob, "оборванная загрузка").locator(".att-name", { hasText: "cut.bin" }).waitFor();
});
