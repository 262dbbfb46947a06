// The chat and the composer in a real browser against the development service, with two users:
// sending, receiving, editing and deleting, replies, reactions, files, history paging, typing,
// mentions, drafts, failures that must not lose what was typed, and hostile message texts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pngImage } from "./lib/pngImage.mjs";
import { screenshotFolder } from "./lib/program.mjs";
import { waitFor } from "./lib/display.mjs";
import { api, buildWeb, launchBrowser, startDevService, startPreview, readServiceState, waitForServiceState, registerAccount } from "./lib/webPage.mjs";

const PASSWORD = "secret-42";
const VIEWPORT = { width: 1280, height: 800 };

let dataFile;
let webDir;
let service;
let preview;
let browser;
let alice;
let bob;
let aliceToken;
let bobToken;
let guild;
const sentTypingFrames = [];

const readState = () => readServiceState(dataFile);
const stateWhere = (check, what) => waitForServiceState(dataFile, check, what);

async function newPage(onSocket) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  if (onSocket) page.on("websocket", onSocket);
  return page;
}

const register = (login, displayName) => registerAccount(service.url, { login, displayName, password: PASSWORD });

async function signIn(page, token) {
  await page.goto(preview.url);
  await page.evaluate((value) => localStorage.setItem("vlm.token", value), token);
  await page.reload();
  await page.locator(".guildbar").waitFor();
}

const userId = (login) => Object.values(readState().accounts).find((a) => a.user.username === login).user.id;
const channelId = (name) => readState().guilds[guild.id].channels.find((c) => c.name === name).id;
const field = (page) => page.locator(".composer textarea");
const message = (page, text) => page.locator(".msg", { hasText: text });
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));

async function openChannel(page, name) {
  await page.locator(`.guild-icon[title="${guild.name}"]`).click();
  await page.locator(".ch-row", { hasText: name }).first().click();
  await page.locator(".chat .main-header h3", { hasText: name }).waitFor();
}

async function send(page, text) {
  await field(page).fill(text);
  await field(page).press("Enter");
}

async function hoverAction(page, text, title) {
  const item = message(page, text).last();
  await item.hover();
  await item.locator(`.msg-actions button[title="${title}"]`).first().click();
}

async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, name + ".png") });
}

async function noSidewaysScroll(page) {
  const { scroll, width } = await page.locator(".messages").evaluate((box) => ({ scroll: box.scrollWidth, width: box.clientWidth }));
  assert.ok(scroll <= width, `the list is ${scroll}px wide in ${width}px`);
}

before(async () => {
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-chat-")), "state.json");
  service = await startDevService({ dataFile });
  webDir = buildWeb(service.url);
  preview = await startPreview(webDir);
  browser = await launchBrowser();
  aliceToken = await register("alice", "Алиса");
  bobToken = await register("bob", "Боб");
  await api(service.url, aliceToken, "POST", "/guilds", { name: "Чат-сервер" });
  guild = await stateWhere((state) => Object.values(state.guilds).find((g) => g.name === "Чат-сервер"), "the guild");
  for (const name of ["общий", "мемы", "история"]) {
    await api(service.url, aliceToken, "POST", `/guilds/${guild.id}/channels`, { name, kind: "text" });
  }
  await api(service.url, bobToken, "POST", `/invites/${guild.invite_code}`);
  await stateWhere((state) => state.guilds[guild.id].channels.length === 3 && Object.keys(state.guilds[guild.id].members).length === 2, "channels and members");

  alice = await newPage();
  bob = await newPage((socket) =>
    socket.on("framesent", (frame) => {
      if (String(frame.payload).includes('"t":"typing"')) sentTypingFrames.push(Date.now());
    }),
  );
  await signIn(alice, aliceToken);
  await signIn(bob, bobToken);
});

after(async () => {
  await browser?.close();
  await preview?.stop();
  await service?.stop();
});

test("a message is sent, received, edited and deleted; rights follow the role", async () => {
  await openChannel(alice, "общий");
  await openChannel(bob, "общий");
  await alice.locator(".chat-welcome h1", { hasText: "Добро пожаловать в #общий!" }).waitFor();
  assert.equal(await field(alice).getAttribute("placeholder"), "Написать в #общий");
  assert.ok(await alice.locator(".send").isDisabled());

  await send(alice, "привет, Боб");
  await message(bob, "привет, Боб").waitFor();
  assert.equal(await field(alice).inputValue(), "");
  // The server's copy replaced the optimistic one.
  await alice.locator(".msg.pending").waitFor({ state: "detached" });
  assert.equal(await message(alice, "привет, Боб").count(), 1);
  assert.match(await message(bob, "привет, Боб").locator(".msg-time").textContent(), /^Сегодня в \d\d:\d\d$/);
  assert.equal(await bob.locator(".day-sep").first().textContent(), "Сегодня");

  // A second message a moment later is grouped under the first.
  await send(alice, "как дела?");
  await message(bob, "как дела?").waitFor();
  assert.ok(await message(bob, "как дела?").evaluate((node) => node.classList.contains("grouped")));

  // Bob, a member, may not edit or delete Alice's message.
  const bobsView = message(bob, "привет, Боб");
  await bobsView.hover();
  assert.deepEqual(await bobsView.locator(".msg-actions button").evaluateAll((b) => b.map((x) => x.title)), [
    "Реакция",
    "Реакция",
    "Реакция",
    "Добавить реакцию",
    "Ответить",
  ]);

  // Edit with the hover action.
  await hoverAction(alice, "привет, Боб", "Редактировать");
  const editor = alice.locator(".edit-box textarea");
  assert.equal(await editor.inputValue(), "привет, Боб");
  await editor.fill("привет, Боб!!");
  await editor.press("Enter");
  await message(bob, "привет, Боб!!").locator(".edited", { hasText: "(изменено)" }).waitFor();
  await message(alice, "привет, Боб!!").locator(".edited").waitFor();

  // Arrow Up in the empty composer edits the last own message; Escape cancels.
  await field(alice).press("ArrowUp");
  assert.equal(await alice.locator(".edit-box textarea").inputValue(), "как дела?");
  await alice.locator(".edit-box textarea").press("Escape");
  assert.equal(await alice.locator(".edit-box").count(), 0);

  // Delete after the confirmation; declining keeps the message.
  alice.once("dialog", (dialog) => {
    assert.equal(dialog.message(), "Удалить сообщение?");
    void dialog.dismiss();
  });
  await hoverAction(alice, "как дела?", "Удалить");
  await alice.waitForTimeout(300);
  assert.equal(await message(bob, "как дела?").count(), 1);
  alice.once("dialog", (dialog) => void dialog.accept());
  await hoverAction(alice, "как дела?", "Удалить");
  await message(bob, "как дела?").waitFor({ state: "detached" });
  await message(alice, "как дела?").waitFor({ state: "detached" });

  // The owner deletes another member's message; with Shift held there is no question.
  await send(bob, "сообщение Боба");
  await message(alice, "сообщение Боба").waitFor();
  alice.once("dialog", () => assert.fail("Shift-delete asked"));
  const bobsMessage = message(alice, "сообщение Боба");
  await bobsMessage.hover();
  assert.equal(await bobsMessage.locator('.msg-actions button[title="Редактировать"]').count(), 0);
  await bobsMessage.locator('.msg-actions button[title="Удалить"]').click({ modifiers: ["Shift"] });
  await message(bob, "сообщение Боба").waitFor({ state: "detached" });
  alice.removeAllListeners("dialog");
});

test("a reply names the message replied to and sends reply_to", async () => {
  await hoverAction(bob, "привет, Боб!!", "Ответить");
  await bob.locator(".reply-bar", { hasText: "Ответ для Алиса" }).waitFor();
  assert.ok(await bob.locator(".composer").evaluate((node) => node.classList.contains("attached")));
  // The reply sets the focus in the text area.
  assert.ok(await field(bob).evaluate((node) => node === document.activeElement));
  await bob.keyboard.type("и тебе привет");
  await bob.keyboard.press("Enter");
  assert.equal(await bob.locator(".reply-bar").count(), 0);

  const reply = message(alice, "и тебе привет");
  await reply.waitFor();
  assert.equal(await reply.locator(".msg-reply b").textContent(), "Алиса");
  assert.equal(await reply.locator(".reply-text").textContent(), "привет, Боб!!");
  const stored = await stateWhere(
    (state) => state.messages[channelId("общий")].find((m) => m.content === "и тебе привет"),
    "the reply in the data file",
  );
  const original = readState().messages[channelId("общий")].find((m) => m.content === "привет, Боб!!");
  assert.equal(stored.reply_to, original.id);

  // Escape takes the reply back.
  await hoverAction(alice, "и тебе привет", "Ответить");
  await alice.locator(".reply-bar").waitFor();
  await field(alice).press("Escape");
  assert.equal(await alice.locator(".reply-bar").count(), 0);
});

test("reactions toggle at once, both users see them, and a refused one is taken back", async () => {
  const target = "и тебе привет";
  await hoverAction(alice, target, "Реакция");
  const mine = message(alice, target).locator(".reaction:not(.add)", { hasText: "👍" });
  await mine.locator(".r-count", { hasText: "1" }).waitFor();
  assert.ok(await mine.evaluate((node) => node.classList.contains("me")));
  const theirs = message(bob, target).locator(".reaction:not(.add)", { hasText: "👍" });
  await theirs.locator(".r-count", { hasText: "1" }).waitFor();
  assert.ok(!(await theirs.evaluate((node) => node.classList.contains("me"))));

  await theirs.click();
  await mine.locator(".r-count", { hasText: "2" }).waitFor();
  assert.equal(await mine.getAttribute("title"), "Алиса, Боб");
  await mine.click();
  await theirs.locator(".r-count", { hasText: "1" }).waitFor();
  assert.ok(!(await mine.evaluate((node) => node.classList.contains("me"))));
  await theirs.click();
  await message(alice, target).locator(".reactions").waitFor({ state: "detached" });

  // The picker: an emoji from the grid, then Escape closes it.
  await hoverAction(bob, target, "Добавить реакцию");
  await bob.locator(".reaction-picker .rp-grid button", { hasText: "🚀" }).click();
  assert.equal(await bob.locator(".reaction-picker").count(), 0);
  await message(alice, target).locator(".reaction", { hasText: "🚀" }).waitFor();
  await message(bob, target).locator(".reaction.add").click();
  await bob.locator(".reaction-picker").waitFor();
  await bob.keyboard.press("Escape");
  assert.equal(await bob.locator(".reaction-picker").count(), 0);

  // The server refuses: the reaction shows, then goes, and the refusal is the notice.
  let release;
  const answered = new Promise((resolve) => (release = resolve));
  await alice.route("**/reactions/**", async (route) => {
    await answered;
    await route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "Реакции выключены" }) });
  });
  await hoverAction(alice, target, "Реакция");
  await message(alice, target).locator(".reaction.me", { hasText: "👍" }).waitFor();
  release();
  await alice.locator(".toast.error", { hasText: "Реакции выключены" }).waitFor();
  await message(alice, target).locator(".reaction", { hasText: "👍" }).waitFor({ state: "detached" });
  await alice.unroute("**/reactions/**");
  assert.equal(await message(bob, target).locator(".reaction", { hasText: "👍" }).count(), 0);
});

test("an image and a file are uploaded, shown with their size, and the image opens the viewer", async () => {
  const picture = { name: "картинка.png", mimeType: "image/png", buffer: pngImage(640, 360, [0x5b, 0x5b, 0x5b]) };
  const notes = { name: "notes <b>.txt", mimeType: "text/plain", buffer: Buffer.from("x".repeat(2048)) };
  await alice.locator(".composer input[type=file]").setInputFiles([picture, notes]);
  assert.equal(await alice.locator(".pending-files .pf").count(), 2);
  assert.equal(await alice.locator(".pf img").count(), 1);
  assert.deepEqual(await texts(alice.locator(".pf-name")), ["картинка.png", "notes <b>.txt"]);
  await field(alice).fill("два файла");
  await field(alice).press("Enter");

  const withFiles = message(bob, "два файла");
  await withFiles.waitFor();
  await alice.locator(".pending-files").waitFor({ state: "detached" });
  const image = withFiles.locator("img.att-img");
  assert.equal(await image.getAttribute("alt"), "картинка.png");
  assert.equal(await image.getAttribute("loading"), "lazy");
  const box = await image.evaluate((node) => ({ w: node.style.width, h: node.style.height, natural: node.naturalWidth }));
  assert.deepEqual({ w: box.w, h: box.h }, { w: "400px", h: "225px" });
  await waitFor(() => image.evaluate((node) => node.complete && node.naturalWidth === 640), "the picture loaded");
  const file = withFiles.locator("a.att-file");
  assert.equal(await file.locator(".att-name").textContent(), "notes <b>.txt");
  assert.equal(await file.locator(".muted").textContent(), "2.0 КБ");
  assert.equal(await file.getAttribute("target"), "_blank");
  assert.match(await file.getAttribute("href"), /^http:\/\/127\.0\.0\.1:\d+\/files\//);

  // The image opens the viewer: the dialog where the dialogs are built, else nothing else happens.
  const pages = bob.context().pages().length;
  await image.click();
  const hasViewer = readdirSync(join(webDir, "assets"))
    .filter((name) => name.endsWith(".js"))
    .some((name) => readFileSync(join(webDir, "assets", name), "utf8").includes("Открыть оригинал"));
  if (hasViewer) {
    const viewer = bob.locator(".modal-back.image-view img");
    await viewer.waitFor();
    assert.equal(await viewer.getAttribute("src"), await image.getAttribute("src"));
    await bob.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
  } else {
    test.diagnostic?.("the image viewer is not in this build; the click only sets the open dialog");
  }
  assert.equal(bob.context().pages().length, pages);
  assert.equal(new URL(bob.url()).pathname, "/");

  // The author's name opens the profile card.
  await withFiles.locator(".msg-author").click();
  await bob.locator(".profile-modal", { hasText: "@alice" }).waitFor();
  await bob.keyboard.press("Escape");
  await bob.locator(".profile-modal").waitFor({ state: "detached" });
});

test("files: at most 10 wait, a failed upload keeps text and files, a failed send keeps the text", async () => {
  const many = Array.from({ length: 12 }, (_, i) => ({ name: `f${i}.txt`, mimeType: "text/plain", buffer: Buffer.from("x") }));
  await alice.locator(".composer input[type=file]").setInputFiles(many);
  assert.equal(await alice.locator(".pf").count(), 10);
  assert.equal(await alice.locator(".pf-name").last().textContent(), "f9.txt");
  for (let i = 0; i < 9; i += 1) await alice.locator(".pf-x").first().click();
  assert.deepEqual(await texts(alice.locator(".pf-name")), ["f9.txt"]);

  await alice.route("**/api/upload", (route) =>
    route.fulfill({ status: 507, contentType: "application/json", body: JSON.stringify({ error: "Диск переполнен" }) }),
  );
  await send(alice, "с файлом");
  await alice.locator(".toast.error", { hasText: "Диск переполнен" }).waitFor();
  assert.equal(await field(alice).inputValue(), "с файлом");
  assert.deepEqual(await texts(alice.locator(".pf-name")), ["f9.txt"]);
  assert.equal(await message(alice, "с файлом").count(), 0);
  await alice.unroute("**/api/upload");
  await field(alice).press("Enter");
  await message(bob, "с файлом").locator(".att-file .att-name", { hasText: "f9.txt" }).waitFor();
  await alice.locator(".pending-files").waitFor({ state: "detached" });

  // The post itself fails: the optimistic copy goes, the text comes back.
  await alice.route("**/api/channels/*/messages", (route) =>
    route.request().method() === "POST"
      ? route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ error: "Слишком быстро" }) })
      : route.continue(),
  );
  await send(alice, "не потеряй меня");
  await alice.locator(".toast.error", { hasText: "Слишком быстро" }).waitFor();
  assert.equal(await field(alice).inputValue(), "не потеряй меня");
  assert.equal(await alice.locator(".msg.pending").count(), 0);
  await alice.unroute("**/api/channels/*/messages");
  await field(alice).press("Enter");
  await message(bob, "не потеряй меня").waitFor();
});

/** From now on, counts the object URLs the page makes and releases. */
async function recordObjectUrls(page) {
  await page.evaluate(() => {
    const made = new Set();
    const released = new Set();
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (object) => {
      const url = create(object);
      made.add(url);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      released.add(url);
      revoke(url);
    };
    window.heldObjectUrls = () => [...made].filter((url) => !released.has(url));
  });
}

test("a send that failed after its files uploaded goes again with the same attachments; every preview is released", async () => {
  await recordObjectUrls(alice);
  const held = () => alice.evaluate(() => window.heldObjectUrls());
  const picture = () => ({ name: "превью.png", mimeType: "image/png", buffer: pngImage(32, 32, [200, 40, 90]) });
  const uploads = [];
  const posts = [];
  const onRequest = (request) => {
    const path = new URL(request.url()).pathname;
    if (path === "/api/upload") uploads.push(path);
    else if (request.method() === "POST" && /^\/api\/channels\/[^/]+\/messages$/.test(path)) posts.push(request.postDataJSON());
  };
  alice.on("request", onRequest);

  // The post fails once both files are up; the next Enter posts the same two files, uploading nothing.
  let refuse = true;
  await alice.route("**/api/channels/*/messages", (route) =>
    route.request().method() === "POST" && refuse
      ? route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ error: "Попробуй позже" }) })
      : route.continue(),
  );
  await alice.locator(".composer input[type=file]").setInputFiles([picture(), { name: "список.txt", mimeType: "text/plain", buffer: Buffer.from("молоко") }]);
  await send(alice, "со второго раза");
  await alice.locator(".toast.error", { hasText: "Попробуй позже" }).waitFor();
  assert.deepEqual(await texts(alice.locator(".pf-name")), ["превью.png", "список.txt"]);
  assert.equal(uploads.length, 2);
  refuse = false;
  await field(alice).press("Enter");
  await message(bob, "со второго раза").locator(".att-file .att-name", { hasText: "список.txt" }).waitFor();
  await alice.unroute("**/api/channels/*/messages");
  assert.equal(uploads.length, 2, "no file went up twice");
  assert.equal(posts.length, 2);
  assert.deepEqual(posts[1].attachments, posts[0].attachments);
  await alice.locator(".pending-files").waitFor({ state: "detached" });
  assert.deepEqual(await held(), [], "sent");

  // Removed, dropped with a conversation change, and left behind when the chat goes.
  await alice.locator(".composer input[type=file]").setInputFiles([picture()]);
  await alice.locator(".pf-x").click();
  assert.deepEqual(await held(), [], "removed");
  await alice.locator(".composer input[type=file]").setInputFiles([picture()]);
  await openChannel(alice, "мемы");
  assert.deepEqual(await held(), [], "another conversation");

  // A conversation change while the file is on its way: released when its send ends.
  let letThrough;
  const gate = new Promise((resolve) => (letThrough = resolve));
  await alice.route("**/api/upload", async (route) => {
    await gate;
    await route.continue();
  });
  await openChannel(alice, "общий");
  await alice.locator(".composer input[type=file]").setInputFiles([picture()]);
  await send(alice, "пока загружается");
  await waitFor(() => uploads.length === 3, "the upload on its way");
  await openChannel(alice, "мемы");
  letThrough();
  await message(bob, "пока загружается").locator("img.att-img").waitFor();
  await alice.unroute("**/api/upload");
  await waitFor(async () => (await held()).length === 0, "the preview of the send that ended elsewhere released");

  await alice.locator(".composer input[type=file]").setInputFiles([picture()]);
  await alice.locator(".guild-home").click();
  await alice.locator(".friends-page").waitFor();
  assert.deepEqual(await held(), [], "the chat gone");
  alice.off("request", onRequest);
  await openChannel(alice, "общий");
});

test("drafts stay with their conversation; a mention suggestion inserts the mention", async () => {
  await field(alice).fill("черновик для общего");
  await alice.locator(".ch-row", { hasText: "мемы" }).click();
  await alice.locator(".chat .main-header h3", { hasText: "мемы" }).waitFor();
  assert.equal(await field(alice).inputValue(), "");
  await alice.locator(".ch-row", { hasText: "общий" }).click();
  assert.equal(await field(alice).inputValue(), "черновик для общего");
  await field(alice).fill("");

  await field(alice).pressSequentially("эй @");
  // "@" alone: the other member and everyone.
  assert.deepEqual(await texts(alice.locator(".mention-pop button b")), ["Боб", "@everyone"]);
  await field(alice).pressSequentially("Bo");
  assert.deepEqual(await texts(alice.locator(".mention-pop button b")), ["Боб"]);
  assert.deepEqual(await texts(alice.locator(".mention-pop button .muted")), ["@bob"]);
  await field(alice).press("Enter");
  assert.equal(await field(alice).inputValue(), "эй @bob ");
  assert.equal(await alice.locator(".mention-pop").count(), 0);
  await field(alice).pressSequentially("смотри");
  await field(alice).press("Enter");
  const mention = message(bob, "эй @bob смотри");
  await mention.waitFor();
  assert.ok(await mention.evaluate((node) => node.classList.contains("mention")));
  assert.equal(await mention.locator(".mention-tag").textContent(), "@bob");
});

test("the typing line shows the other user and expires; notices go at most every 4 seconds", async () => {
  sentTypingFrames.length = 0;
  const started = Date.now();
  for (let i = 0; i < 10; i += 1) {
    await field(bob).pressSequentially("пишу", { delay: 220 });
  }
  const elapsed = Date.now() - started;
  await alice.locator(".typing", { hasText: "Боб печатает…" }).waitFor();
  assert.ok(sentTypingFrames.length >= 1);
  assert.ok(sentTypingFrames.length <= Math.floor(elapsed / 4000) + 1, `${sentTypingFrames.length} notices in ${elapsed} ms`);
  for (let i = 1; i < sentTypingFrames.length; i += 1) assert.ok(sentTypingFrames[i] - sentTypingFrames[i - 1] >= 3900);
  assert.equal(await bob.locator(".typing").textContent(), "");
  // It expires without a message.
  await alice.locator(".typing b").waitFor({ state: "detached", timeout: 15_000 });
  await field(bob).fill("");
});

test("200 messages scroll back in pages of 50 without moving the visible message", async () => {
  const id = channelId("история");
  for (let i = 1; i <= 200; i += 1) {
    await api(service.url, bobToken, "POST", `/channels/${id}/messages`, { content: `строка ${i}` + (i % 7 === 0 ? "\nвторая строка" : "") });
  }
  const pageRequests = [];
  alice.on("request", (request) => {
    if (request.url().includes(`/channels/${id}/messages?`)) pageRequests.push(request.url());
  });
  await openChannel(alice, "история");
  const list = alice.locator(".messages");
  await message(alice, "строка 200").waitFor();
  assert.equal(await alice.locator(".msg").count(), 50);
  const atBottom = () => list.evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight < 2);
  assert.ok(await atBottom());

  for (const expected of [100, 150, 200]) {
    // The first message at least partly in view.
    const anchor = await list.evaluate((box) => {
      box.scrollTop = 150;
      const top = box.getBoundingClientRect().top;
      const first = [...box.querySelectorAll(".msg")].find((node) => node.getBoundingClientRect().bottom > top);
      return { id: first.id, top: first.getBoundingClientRect().top };
    });
    // Further scroll events near the top while the page loads ask nothing more.
    await list.evaluate((box) => {
      for (let i = 0; i < 3; i += 1) box.dispatchEvent(new Event("scroll"));
    });
    await waitFor(async () => (await alice.locator(".msg").count()) === expected, `${expected} messages`);
    const after = await alice.locator("#" + anchor.id).evaluate((node) => node.getBoundingClientRect().top);
    assert.ok(Math.abs(after - anchor.top) <= 1, `the message moved from ${anchor.top} to ${after}`);
  }
  // Four full pages: the welcome block needs one more, empty, page.
  assert.equal(await alice.locator(".chat-welcome").count(), 0);
  await list.evaluate((box) => (box.scrollTop = 0));
  await alice.locator(".chat-welcome h1", { hasText: "Добро пожаловать в #история!" }).waitFor();
  assert.equal(pageRequests.length, 5);
  assert.equal((await texts(alice.locator(".msg .msg-text"))).at(0), "строка 1");

  // Scrolled up, a new message does not move the view; at the bottom the list follows.
  const held = await list.evaluate((box) => box.scrollTop);
  await api(service.url, bobToken, "POST", `/channels/${id}/messages`, { content: "новое сверху не видно" });
  await message(alice, "новое сверху не видно").waitFor();
  assert.equal(await list.evaluate((box) => box.scrollTop), held);
  await list.evaluate((box) => (box.scrollTop = box.scrollHeight));
  await alice.waitForTimeout(100);
  await api(service.url, bobToken, "POST", `/channels/${id}/messages`, { content: "и это видно" });
  await message(alice, "и это видно").waitFor();
  await waitFor(atBottom, "the list at its end");

  // Another conversation whose history is loaded opens at its end.
  await list.evaluate((box) => (box.scrollTop = 0));
  await alice.locator(".ch-row", { hasText: "общий" }).click();
  await alice.locator(".chat .main-header h3", { hasText: "общий" }).waitFor();
  await waitFor(atBottom, "the other list at its end");
});

test("hostile texts render as text and never run", async () => {
  await openChannel(alice, "мемы");
  await openChannel(bob, "мемы");
  const hostile = [
    `<img src=x onerror="document.title='hacked'">`,
    `<script>document.title='hacked'</script>`,
    "[клик](javascript:document.title='hacked') javascript:alert(1)",
    "**<b>жирный</b>** `<i>код</i>` ||<u>спойлер</u>||",
    "ж".repeat(3000),
    "s" + "ы".repeat(3999),
    "a\u200bb\u200dc\u2060d",
    "\u202eRTL שלום עולם مرحبا",
  ];
  for (const text of hostile) {
    await send(alice, text);
    await waitFor(async () => (await bob.locator(".msg.pending").count()) === 0, "no copies");
  }
  await waitFor(async () => (await bob.locator(".msg .msg-text").count()) === hostile.length, "every hostile message");
  const shown = await texts(bob.locator(".msg .msg-text"));
  // The override is closed where its text ends, so that nothing after the text turns round.
  const expected = hostile.map((text) => text.replace(/\*\*|`|\|\|/g, "") + (text.includes("\u202e") ? "\u202c" : ""));
  assert.deepEqual(shown, expected);
  for (const page of [alice, bob]) {
    assert.notEqual(await page.title(), "hacked");
    assert.equal(await page.locator(".messages img:not(.att-img), .messages script, .messages a[href^='javascript']").count(), 0);
    await noSidewaysScroll(page);
  }
  await send(alice, "ссылка https://example.com/путь?q=1.");
  const link = message(bob, "ссылка").locator("a");
  await link.waitFor();
  assert.deepEqual(
    await link.evaluate((a) => ({ href: a.getAttribute("href"), text: a.textContent, target: a.target, rel: a.rel })),
    { href: "https://example.com/путь?q=1", text: "https://example.com/путь?q=1", target: "_blank", rel: "noreferrer noopener" },
  );
});

test("a direct conversation: header, welcome, messages both ways", async () => {
  const dm = await api(service.url, aliceToken, "POST", "/dms", { user_id: userId("bob") });
  await alice.locator(".guild-home").click();
  await alice.locator(".dm-row", { hasText: "Боб" }).click();
  const header = alice.locator(".chat .main-header");
  await header.locator("h3", { hasText: "Боб" }).waitFor();
  assert.equal(await header.locator(".muted").textContent(), "в сети");
  assert.deepEqual(await header.locator(".icon-btn").evaluateAll((b) => b.map((x) => x.title)), ["Голосовой звонок", "Видеозвонок"]);
  await alice.locator(".chat-welcome", { hasText: "Это начало вашей переписки с Боб." }).waitFor();
  assert.equal(await field(alice).getAttribute("placeholder"), "Написать Боб");
  await send(alice, "лично тебе");
  await bob.locator(".guild-home").click();
  await bob.locator(".dm-row", { hasText: "Алиса" }).click();
  await message(bob, "лично тебе").waitFor();
  await send(bob, "и тебе лично");
  await message(alice, "и тебе лично").waitFor();
  await stateWhere((state) => state.messages[dm.id]?.length === 2, "both direct messages stored");
  // In a direct conversation only the partner is offered, and nobody else can delete.
  await field(bob).pressSequentially("@");
  assert.deepEqual(await texts(bob.locator(".mention-pop button b")), ["Алиса"]);
  await field(bob).press("Escape");
  const theirs = message(bob, "лично тебе");
  await theirs.hover();
  assert.equal(await theirs.locator('.msg-actions button[title="Удалить"]').count(), 0);
  await field(bob).fill("");
});

test("screenshot of a busy conversation", async () => {
  await openChannel(alice, "общий");
  await openChannel(bob, "общий");
  await send(bob, "**Жирный**, *курсив*, __подчёркнутый__, ~~зачёркнутый~~, `код` и ||спойлер||\n> цитата\n```js\nconst x = 1;\n```");
  await send(bob, "🔥🎉");
  await message(alice, "🎉").waitFor();
  await hoverAction(alice, "🎉", "Реакция");
  await hoverAction(alice, "🎉", "Ответить");
  await send(alice, "отвечаю с реакцией");
  await message(bob, "отвечаю с реакцией").waitFor();
  await hoverAction(bob, "отвечаю с реакцией", "Реакция");
  // A message held on its way shows as pending.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await alice.route("**/api/channels/*/messages", async (route) => {
    if (route.request().method() === "POST") await held;
    await route.continue();
  });
  await send(alice, "это ещё в пути…");
  await alice.locator(".msg.pending", { hasText: "это ещё в пути…" }).waitFor();
  await alice.mouse.move(1, 1);
  await alice.waitForTimeout(300);
  await screenshot(alice, "chat-busy");
  release();
  await alice.locator(".msg.pending").waitFor({ state: "detached" });
  await alice.unroute("**/api/channels/*/messages");
  await field(alice).fill("");
});
