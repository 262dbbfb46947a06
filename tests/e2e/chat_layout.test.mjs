// The page the development service serves to a second user, in Debian's Chromium: signing up
// there, emoji drawn in colour in the reaction picker and the emoji popup, a conversation that
// stays at its newest message when the window gets smaller, and an offline bar that covers nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotFolder } from "./lib/program.mjs";
import { startFaultyProxy } from "./lib/faultyProxy.mjs";
import { api, buildWeb, launchBrowser, signUp, startDevService, waitForServiceState, registerAccount } from "./lib/webPage.mjs";

const PASSWORD = "secret-42";
const EMOJI_FACE = "Noto Color Emoji";

let dataFile;
let service;
let proxy;
let browser;
let alice;
let aliceToken;
let bobToken;
let guild;

const register = (login, displayName) => registerAccount(service.url, { login, displayName, password: PASSWORD });

async function newPage(viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(15_000);
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  return page;
}

async function screenshot(target, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await target.screenshot({ path: join(screenshotFolder, name + ".png") });
}

async function openChannel(page, name) {
  await page.locator(`.guild-icon[title="${guild.name}"]`).click();
  await page.locator(".ch-row", { hasText: name }).first().click();
  await page.locator(".chat .main-header h3", { hasText: name }).waitFor();
}

/** Whether the middle of the element's box is the element itself (or inside it), not something over it. */
function uncovered(locator) {
  return locator.evaluate((node) => {
    const box = node.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + Math.min(box.width / 2, 20), box.top + box.height / 2);
    return hit !== null && (node === hit || node.contains(hit));
  });
}

/**
 * How each emoji cell is drawn: the face Chromium used for it (from DevTools), and its pixels
 * with the text colour turned pure green for the look: a text face paints only shades between
 * the background and that green, a picture paints its own colours ("off the text ramp").
 */
async function emojiCells(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
  const buttons = await page.locator(selector).all();
  assert.equal(buttons.length, nodeIds.length);
  await page.mouse.move(1, 1);
  await page.evaluate((css) => document.querySelectorAll(css).forEach((node) => (node.style.color = "rgb(0, 255, 0)")), selector);
  const cells = [];
  for (let i = 0; i < nodeIds.length; i += 1) {
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId: nodeIds[i] });
    const shot = await buttons[i].screenshot();
    const pixels = await page.evaluate(async (png) => {
      const image = new Image();
      image.src = "data:image/png;base64," + png;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      const [bgR, , bgB] = data;
      let offRamp = 0;
      let colourful = 0;
      for (let p = 0; p < data.length; p += 4) {
        const [r, g, b] = [data[p], data[p + 1], data[p + 2]];
        if (Math.abs(r - bgR) <= 10 && Math.abs(b - bgB) <= 10) continue;
        offRamp += 1;
        if (Math.max(r, g, b) - Math.min(r, g, b) > 24) colourful += 1;
      }
      return { offRamp, colourful };
    }, shot.toString("base64"));
    cells.push({ text: await buttons[i].textContent(), faces: fonts.map((font) => font.familyName), ...pixels });
  }
  await page.evaluate((css) => document.querySelectorAll(css).forEach((node) => (node.style.color = "")), selector);
  await cdp.detach();
  return cells;
}

/**
 * Every cell is a picture of the colour emoji face, not a glyph in the text colour; and the
 * cells are in colour, but for the few pictures that are grey by design (🎧, 💀, 👀 ...).
 */
function assertDrawnInColour(cells, what) {
  assert.ok(cells.length > 0, what);
  for (const cell of cells) {
    assert.deepEqual(cell.faces, [EMOJI_FACE], `${what}: ${cell.text} is drawn by ${cell.faces.join(", ")}`);
    assert.ok(cell.offRamp >= 10, `${what}: ${cell.text} looks like text: ${JSON.stringify(cell)}`);
  }
  const colourful = cells.filter((cell) => cell.colourful > 0).length;
  assert.ok(colourful >= Math.ceil(cells.length * 0.85), `${what}: only ${colourful} of ${cells.length} cells in colour`);
}

before(async () => {
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-layout-")), "state.json");
  // The page's built-in address leads nowhere: it works only by using the service that served it.
  const webDir = buildWeb("http://127.0.0.1:9");
  service = await startDevService({ dataFile, webDir });
  proxy = await startFaultyProxy(service.url);
  browser = await launchBrowser();
  aliceToken = await register("alice", "Алиса");
  bobToken = await register("bob", "Боб");
  await api(service.url, aliceToken, "POST", "/guilds", { name: "Вид" });
  guild = await waitForServiceState(dataFile, (state) => Object.values(state.guilds).find((g) => g.name === "Вид"), "the guild");
  for (const name of ["общий", "длинный"]) {
    await api(service.url, aliceToken, "POST", `/guilds/${guild.id}/channels`, { name, kind: "text" });
  }
  await api(service.url, bobToken, "POST", `/invites/${guild.invite_code}`);
  await waitForServiceState(
    dataFile,
    (state) => state.guilds[guild.id].channels.length === 2 && Object.keys(state.guilds[guild.id].members).length === 2,
    "channels and members",
  );
  // Alice uses the page through a proxy that can take the gateway away.
  alice = await newPage();
  await alice.goto(proxy.url + "/app/");
  await alice.evaluate((value) => localStorage.setItem("vlm.token", value), aliceToken);
  await alice.reload();
  await alice.locator(".guildbar").waitFor();
});

after(async () => {
  await browser?.close();
  await proxy?.close();
  await service?.stop();
});

test("a second user signs up on the page the service serves and chats with the first", async () => {
  const carol = await newPage();
  const elsewhere = [];
  carol.on("request", (request) => {
    if (!request.url().startsWith(service.url + "/")) elsewhere.push(request.url());
  });
  carol.on("websocket", (socket) => {
    if (!socket.url().startsWith(service.url.replace("http", "ws") + "/ws?token=")) elsewhere.push(socket.url());
  });
  await signUp(carol, service.url + "/app/", { login: "carol", displayName: "Кэрол", password: PASSWORD });
  assert.deepEqual(elsewhere, []);

  const carolId = (
    await waitForServiceState(dataFile, (state) => Object.values(state.accounts).find((a) => a.user.username === "carol"), "Carol stored")
  ).user.id;
  await api(service.url, aliceToken, "POST", "/dms", { user_id: carolId });
  await alice.locator(".guild-home").click();
  await alice.locator(".dm-row", { hasText: "Кэрол" }).click();
  await alice.locator(".composer textarea").fill("привет из программы");
  await alice.locator(".composer textarea").press("Enter");

  await carol.locator(".guild-home").click();
  await carol.locator(".dm-row", { hasText: "Алиса" }).click();
  await carol.locator(".msg", { hasText: "привет из программы" }).waitFor();
  await carol.locator(".composer textarea").fill("привет из браузера");
  await carol.locator(".composer textarea").press("Enter");
  await alice.locator(".msg", { hasText: "привет из браузера" }).waitFor();
  await screenshot(carol, "second-user-page");
  await carol.context().close();
});

test("the reaction picker and the emoji popup draw every emoji in colour", async () => {
  await openChannel(alice, "общий");
  await alice.locator(".composer textarea").fill("эмодзи ❤ и ☕");
  await alice.locator(".composer textarea").press("Enter");
  const item = alice.locator(".msg", { hasText: "эмодзи" });
  await item.waitFor();
  await alice.locator(".msg.pending").waitFor({ state: "detached" });

  await item.hover();
  await item.locator('.msg-actions button[title="Добавить реакцию"]').click();
  const picker = alice.locator(".reaction-picker");
  await picker.waitFor();
  await alice.waitForTimeout(200);
  await screenshot(picker, "emoji-reaction-picker");
  assertDrawnInColour(await emojiCells(alice, ".reaction-picker button"), "reaction picker");
  await alice.keyboard.press("Escape");
  await picker.waitFor({ state: "detached" });
  // Another user reacts with a bare heart (no variation selector): its chip is a picture too.
  const stored = await waitForServiceState(
    dataFile,
    (state) => Object.values(state.messages).flat().find((m) => m.content === "эмодзи ❤ и ☕"),
    "the message stored",
  );
  await api(service.url, bobToken, "PUT", `/messages/${stored.id}/reactions/${encodeURIComponent("\u2764")}`);
  await item.locator(".reaction:not(.add) .r-emoji").waitFor();
  assertDrawnInColour(await emojiCells(alice, ".reaction:not(.add) .r-emoji"), "reaction chip");

  await alice.locator('.composer .icon-btn[title="Эмодзи"]').click();
  const popup = alice.locator(".emoji-pop");
  await popup.waitFor();
  await alice.waitForTimeout(200);
  await screenshot(popup, "emoji-popup");
  assertDrawnInColour(await emojiCells(alice, ".emoji-pop button"), "emoji popup");
  await alice.locator('.composer .icon-btn[title="Эмодзи"]').click();
  await popup.waitFor({ state: "detached" });
  await alice.locator(".composer textarea").fill("");
});

test("a conversation at its newest message stays there when the window gets smaller", async () => {
  const id = (await waitForServiceState(dataFile, (state) => state.guilds[guild.id].channels.find((c) => c.name === "длинный"))).id;
  for (let i = 1; i <= 40; i += 1) {
    await api(service.url, bobToken, "POST", `/channels/${id}/messages`, { content: `сообщение ${i}` + (i % 5 === 0 ? "\nи вторая строка" : "") });
  }
  await alice.setViewportSize({ width: 1280, height: 800 });
  await openChannel(alice, "длинный");
  const last = alice.locator(".msg", { hasText: "сообщение 40" });
  await last.waitFor();
  assert.equal(await alice.locator(".msg").count(), 40);

  const lastInView = () =>
    alice.evaluate(() => {
      const list = document.querySelector(".messages").getBoundingClientRect();
      const composer = document.querySelector(".composer-wrap").getBoundingClientRect();
      const message = [...document.querySelectorAll(".msg")].at(-1).getBoundingClientRect();
      return { top: message.top, bottom: message.bottom, listTop: list.top, listBottom: list.bottom, composerTop: composer.top };
    });
  const isVisible = (box) => box.top >= box.listTop && box.bottom <= box.listBottom && box.bottom <= box.composerTop;
  await alice.waitForFunction(() => {
    const box = document.querySelector(".messages");
    return box.scrollHeight - box.scrollTop - box.clientHeight < 2;
  });
  assert.ok(isVisible(await lastInView()), JSON.stringify(await lastInView()));

  await alice.setViewportSize({ width: 940, height: 560 });
  await alice.waitForTimeout(300);
  const after = await lastInView();
  await screenshot(alice, "chat-after-shrinking");
  assert.ok(isVisible(after), `the last message is out of view after shrinking: ${JSON.stringify(after)}`);

  // Scrolled up, shrinking leaves the view where the user put it.
  await alice.setViewportSize({ width: 1280, height: 800 });
  await alice.locator(".messages").evaluate((box) => (box.scrollTop = 0));
  await alice.waitForTimeout(200);
  await alice.setViewportSize({ width: 1000, height: 600 });
  await alice.waitForTimeout(300);
  assert.equal(await alice.locator(".messages").evaluate((box) => box.scrollTop), 0);
  await alice.setViewportSize({ width: 1280, height: 800 });
});

test("the offline bar takes its own row: the channel header and the sidebars stay visible", async () => {
  await openChannel(alice, "общий");
  const header = alice.locator(".chat .main-header h3");
  const headerTop = () => header.evaluate((node) => node.getBoundingClientRect().top);
  const watched = [header, alice.locator(".guild-name"), alice.locator(".members-title").first()];
  for (const element of watched) assert.ok(await uncovered(element));
  const topOnline = await headerTop();

  proxy.setGateway(false);
  const bar = alice.locator(".offline-bar", { hasText: "Нет связи с сервером — переподключаемся…" });
  await bar.waitFor({ timeout: 20_000 });
  for (const element of watched) {
    assert.ok(await uncovered(element), `${await element.evaluate((node) => node.className || node.tagName)} is covered`);
  }
  const barBox = await bar.evaluate((node) => node.getBoundingClientRect());
  const mainTop = await alice.locator(".chat .main-header").evaluate((node) => node.getBoundingClientRect().top);
  assert.ok(barBox.bottom <= mainTop, `the bar ends at ${barBox.bottom}, the header starts at ${mainTop}`);
  assert.equal(await headerTop(), topOnline + barBox.height, "the layout moved down by the bar's height");
  assert.ok(await uncovered(bar));
  await screenshot(alice, "offline-bar");

  proxy.setGateway(true);
  await bar.waitFor({ state: "detached", timeout: 30_000 });
  assert.equal(await headerTop(), topOnline);
});
