// The front end in Debian's Chromium against a hostile server: answers of status 200 that cannot
// be read (empty, a captive portal's page, garbage, JSON cut off or of the wrong kind), redirect
// loops, and a server that never answers. A send gives its text back with the error, exactly as
// for a refused one; sign-in ends its wait and can be tried again; a change whose answer nothing
// reads is done on any success, whatever its body; a silent gateway is tried again; a ready
// message with values this client does not know, or with guilds it cannot read, still signs in;
// a file name cannot pose as another by reversing its letters; a history page shows the messages
// it can read, and an older one that fails is not asked for over and over; a call whose lists
// hold ids that cannot be read still rings and ends. The page's clock is Playwright's, so the
// time-outs of a silent server are reached without waiting for them.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { waitFor } from "./lib/display.mjs";
import { screenshotFolder } from "./lib/program.mjs";
import { faults, startHostileServer } from "./lib/hostileServer.mjs";
import { api, buildWeb, registerAccount, launchBrowser, startDevService, startPreview, waitForServiceState } from "./lib/webPage.mjs";

const PASSWORD = "secret-42";
const UNREADABLE = "Сервер прислал ответ, который не удалось прочитать.";
const NO_ANSWER = "Сервер не отвечает. Попробуй ещё раз.";
const UPLOAD_STALLED = /^Загрузка «.+» остановилась: сервер не отвечает$/;
const UNREACHABLE = "Сервер недоступен. Проверь адрес и интернет.";
/** Past every bound of one call: the wait for an answer, a stall, the whole call. */
const PAST_THE_BOUNDS_MS = 61_000;

let dataFile;
let service;
let hostile;
let preview;
let browser;
let token;
let guild;

const register = (login, displayName) => registerAccount(service.url, { login, displayName, password: PASSWORD });

/** A page with Playwright's clock, so that a test can jump over the time-outs. */
async function newPage() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(10_000);
  await context.clock.install();
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  return page;
}

async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, name + ".png") });
}

before(async () => {
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-hostile-")), "state.json");
  service = await startDevService({ dataFile });
  hostile = await startHostileServer(service.url);
  preview = await startPreview(buildWeb(hostile.url));
  browser = await launchBrowser();
  token = await register("alice", "Алиса");
  await api(service.url, token, "POST", "/guilds", { name: "Враждебный" });
  guild = await waitForServiceState(dataFile, (s) => Object.values(s.guilds).find((g) => g.name === "Враждебный"), "the guild");
  for (const name of ["общий", "файлы"]) await api(service.url, token, "POST", `/guilds/${guild.id}/channels`, { name, kind: "text" });
  guild = await waitForServiceState(dataFile, (s) => (s.guilds[guild.id].channels.length === 2 ? s.guilds[guild.id] : null), "channels");
});

// A test that fails half-way leaves no fault behind for the next one.
afterEach(() => hostile.clear());

after(async () => {
  await browser?.close();
  await preview?.stop();
  await hostile?.stop();
  await service?.stop();
});

async function signedInPage() {
  const page = await newPage();
  await page.goto(preview.url);
  await page.evaluate((value) => localStorage.setItem("vlm.token", value), token);
  await page.reload();
  await page.locator(".guildbar").waitFor();
  return page;
}

async function openChannel(page, name) {
  await page.locator(`.guild-icon[title="${guild.name}"]`).click();
  await page.locator(".ch-row", { hasText: name }).first().click();
  await page.locator(".chat .main-header h3", { hasText: name }).waitFor();
}

const SEND = /^\/api\/channels\/[^/]+\/messages$/;

test("a send the server answers with something unreadable gives the text back with the error, as a refusal does", async () => {
  const page = await signedInPage();
  await openChannel(page, "общий");
  const field = page.locator(".composer textarea");
  const cases = [
    { name: "a refusal", answer: faults.status(500, JSON.stringify({ error: "Внутренняя ошибка" })), error: "Внутренняя ошибка" },
    { name: "an empty body", answer: faults.empty(), error: UNREADABLE },
    { name: "a captive portal", answer: faults.portal(), error: UNREADABLE },
    { name: "garbage", answer: faults.garbage(), error: UNREADABLE },
    { name: "a list", answer: faults.json([]), error: UNREADABLE },
    { name: "a text", answer: faults.json("sent"), error: UNREADABLE },
    { name: "JSON null", answer: faults.json(null), error: UNREADABLE },
    { name: "a body cut off", answer: faults.cut(), error: UNREADABLE },
    { name: "a redirect loop", answer: faults.redirectLoop(), error: UNREACHABLE },
  ];
  for (const { name, answer, error } of cases) {
    hostile.fault("POST", SEND, answer);
    const text = "не потеряй: " + name;
    await field.fill(text);
    await field.press("Enter");
    await page.locator(".toast.error", { hasText: error }).waitFor();
    await waitFor(async () => (await field.inputValue()) === text, `the text back after ${name}`);
    assert.equal(await page.locator(".msg.pending").count(), 0, name);
    assert.equal(await page.locator(".msg", { hasText: text }).count(), 0, name);
    hostile.clear();
    // The notice goes, so the next case shows its own.
    await page.clock.fastForward(4_000);
    await page.locator(".toast").waitFor({ state: "detached" });
  }
  // The text that came back goes out with one more Enter.
  await field.press("Enter");
  await page.locator(".msg:not(.pending)", { hasText: "не потеряй: a redirect loop" }).waitFor();
  await page.context().close();
});

test("a send or an upload the server never answers ends at the bound: the text comes back and the send works again", async () => {
  const page = await signedInPage();
  await openChannel(page, "общий");
  const field = page.locator(".composer textarea");
  hostile.fault("POST", SEND, faults.never());
  await field.fill("в пустоту");
  await field.press("Enter");
  await page.locator(".msg.pending", { hasText: "в пустоту" }).waitFor();
  assert.equal(await field.inputValue(), "");
  await page.clock.fastForward(PAST_THE_BOUNDS_MS);
  await page.locator(".toast.error", { hasText: NO_ANSWER }).waitFor();
  assert.equal(await field.inputValue(), "в пустоту");
  assert.equal(await page.locator(".msg.pending").count(), 0);
  await screenshot(page, "hostile-send-no-answer");
  hostile.clear();
  await field.press("Enter");
  await page.locator(".msg:not(.pending)", { hasText: "в пустоту" }).waitFor();

  // An upload the server takes in but never answers: the text and the file wait for another try.
  hostile.fault("POST", /^\/api\/upload$/, faults.never());
  await page.locator(".composer input[type=file]").setInputFiles({ name: "отчёт.txt", mimeType: "text/plain", buffer: Buffer.from("x".repeat(4096)) });
  await field.fill("с отчётом");
  await field.press("Enter");
  await waitFor(() => hostile.seen(/^POST \/api\/upload$/).length > 0, "the upload to reach the server");
  await page.clock.fastForward(PAST_THE_BOUNDS_MS);
  await page.locator(".toast.error", { hasText: UPLOAD_STALLED }).waitFor();
  assert.equal(await field.inputValue(), "с отчётом");
  assert.equal(await page.locator(".pf-name").textContent(), "отчёт.txt");
  hostile.clear();
  await field.press("Enter");
  await page.locator(".msg:not(.pending)", { hasText: "с отчётом" }).locator(".att-name", { hasText: "отчёт.txt" }).waitFor();
  await page.context().close();
});

test("sign-in answered with something unreadable, or not at all, shows the error and can be tried again", async () => {
  const page = await newPage();
  await page.goto(preview.url);
  await page.locator("input[name=username]").fill("alice");
  await page.locator("input[name=password]").fill(PASSWORD);
  const submit = page.locator("button[type=submit]");
  const LOGIN = /^\/api\/auth\/login$/;
  const cases = [
    { name: "an empty body", answer: faults.empty(), error: UNREADABLE },
    { name: "a captive portal", answer: faults.portal(), error: UNREADABLE },
    { name: "garbage", answer: faults.garbage(), error: UNREADABLE },
    { name: "a token that is a number", answer: faults.json({ token: 5 }), error: UNREADABLE },
    { name: "no token", answer: faults.json({ ok: true }), error: UNREADABLE },
    { name: "a body cut off", answer: faults.cut(), error: UNREADABLE },
    { name: "a redirect loop", answer: faults.redirectLoop(), error: UNREACHABLE },
    { name: "no answer", answer: faults.never(), error: NO_ANSWER, silent: true },
  ];
  for (const { name, answer, error, silent } of cases) {
    hostile.fault("POST", LOGIN, answer);
    await submit.click();
    if (silent) {
      await page.locator("button[type=submit]", { hasText: "Секунду…" }).waitFor();
      await page.clock.fastForward(PAST_THE_BOUNDS_MS);
    }
    await page.locator(".auth-err", { hasText: error }).waitFor();
    assert.equal(await submit.textContent(), "Войти", name);
    assert.equal(await submit.isEnabled(), true, name);
    assert.equal(await page.evaluate(() => localStorage.getItem("vlm.token")), null, name);
    hostile.clear();
    if (silent) await screenshot(page, "hostile-sign-in-no-answer");
  }
  await submit.click();
  await page.locator(".guildbar").waitFor();
  await page.context().close();
});

const userOf = (login) => waitForServiceState(dataFile, (s) => Object.values(s.accounts).find((a) => a.user.username === login)?.user, login);

/** A new text channel of the guild, as the service keeps it. */
async function newChannel(name) {
  await api(service.url, token, "POST", `/guilds/${guild.id}/channels`, { name, kind: "text" });
  return waitForServiceState(dataFile, (s) => s.guilds[guild.id].channels.find((c) => c.name === name), name);
}

/** Collects the text of every error notice the page shows from now on. */
async function recordErrorNotices(page) {
  await page.evaluate(() => {
    window.errorNotices = [];
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll(".toast.error")) {
        if (!window.errorNotices.includes(toast.textContent)) window.errorNotices.push(toast.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

test("a change the server answers with a success of any shape is done: no error, a taken-back reaction stays taken back", async () => {
  const temporary = await api(service.url, token, "POST", `/guilds/${guild.id}/channels`, { name: "временный", kind: "text" });
  const page = await signedInPage();
  await openChannel(page, "общий");
  await recordErrorNotices(page);
  const field = page.locator(".composer textarea");
  await field.fill("на реакции");
  await field.press("Enter");
  const item = page.locator(".msg:not(.pending)", { hasText: "на реакции" });
  await item.waitFor();
  const thumbs = item.locator(".reaction:not(.add)", { hasText: "👍" });

  const REACTION = /^\/api\/messages\/[^/]+\/reactions\//;
  const successes = [
    { name: "an empty 200", answer: faults.doneButAnswered(200, "application/json", "") },
    { name: "an empty 201", answer: faults.doneButAnswered(201, "application/json", "") },
    { name: "a 204", answer: faults.doneButAnswered(204, "text/plain", "") },
    { name: "a plain OK", answer: faults.doneButAnswered(200, "text/plain", "OK") },
    { name: "a list", answer: faults.doneButAnswered(200, "application/json", "[]") },
    { name: "JSON null", answer: faults.doneButAnswered(200, "application/json", "null") },
    { name: "a captive portal's page", answer: faults.doneButAnswered(200, "text/html", "<!doctype html><html><body>Wi-Fi</body></html>") },
    { name: "garbage", answer: faults.doneButAnswered(200, "application/json", "\u0000\u00ff{{") },
  ];
  for (const { name, answer } of successes) {
    hostile.fault("PUT", REACTION, answer);
    hostile.fault("DELETE", /^\/api\//, answer);
    await item.hover();
    await item.locator('.msg-actions button[title="Реакция"]').first().click();
    await thumbs.locator(".r-count", { hasText: "1" }).waitFor();
    // Taken back: the answer of the DELETE reaches the page, and the reaction stays gone.
    const removal = page.waitForResponse((response) => response.request().method() === "DELETE" && REACTION.test(new URL(response.url()).pathname));
    await thumbs.click();
    await (await removal).finished();
    await item.locator(".reactions").waitFor({ state: "detached" });
    hostile.clear();
    assert.deepEqual(await page.evaluate(() => window.errorNotices), [], name);
  }

  // Every DELETE answered with an empty 200: a message and a channel go, without a word.
  hostile.fault("DELETE", /^\/api\//, faults.doneButAnswered(200, "application/json", ""));
  await item.hover();
  await item.locator('.msg-actions button[title="Удалить"]').click({ modifiers: ["Shift"] });
  await item.waitFor({ state: "detached" });
  page.once("dialog", (dialog) => dialog.accept());
  const row = page.locator(".ch-row", { hasText: "временный" });
  await row.hover();
  await row.locator('.row-actions button[title="Удалить"]').click();
  await row.waitFor({ state: "detached" });
  assert.ok(hostile.seen(new RegExp(`^DELETE /api/channels/${temporary?.id ?? ""}`)).length > 0);
  assert.deepEqual(await page.evaluate(() => window.errorNotices), []);
  await page.context().close();
});

test("a ready message with a role, a channel kind, a status and a relation this client does not know brings the main view with the guild's text channels", async () => {
  const bobToken = await register("bob", "Боб");
  await api(service.url, bobToken, "POST", "/invites/" + guild.invite_code);
  const bob = await waitForServiceState(dataFile, (s) => Object.values(s.accounts).find((a) => a.user.username === "bob")?.user, "bob");
  await waitForServiceState(dataFile, (s) => bob.id in s.guilds[guild.id].members, "bob in the guild");
  hostile.rewriteGateway((frame) => {
    if (frame.t !== "ready") return frame;
    const d = frame.d;
    return {
      ...frame,
      d: {
        ...d,
        guilds: d.guilds.map((g) =>
          g.id !== guild.id
            ? g
            : {
                ...g,
                members: g.members.map((m) => (m.user_id === bob.id ? { ...m, role: "moderator" } : m)),
                channels: [...g.channels, { id: "stage-1", guild_id: g.id, name: "сцена", kind: "stage", position: 0 }],
              },
        ),
        online: [...d.online, bob.id],
        statuses: { ...d.statuses, [bob.id]: "away" },
        friends: [...(d.friends ?? []), { user_id: bob.id, status: "blocked" }],
        my_status: "busy",
      },
    };
  });
  const page = await signedInPage();
  await page.locator(`.guild-icon[title="${guild.name}"]`).click();
  await page.locator(".ch-row", { hasText: "общий" }).waitFor();
  const rows = await page.locator(".channels .ch-row .ch-name").evaluateAll((names) => names.map((n) => n.textContent));
  assert.ok(rows.includes("общий") && rows.includes("файлы"), rows.join(", "));
  assert.ok(!rows.includes("сцена"), rows.join(", "));
  // Bob counts as a plain member: neither the crown nor the shield.
  const bobRow = page.locator(".members .member", { hasText: "Боб" });
  await bobRow.waitFor();
  assert.equal(await bobRow.locator(".crown, .shield").count(), 0);
  await screenshot(page, "hostile-ready-unknown-values");
  await page.context().close();
});

/** The console lines the page writes from now on that start with `label` ("gateway", "chat"). */
function recordConsole(page, label) {
  const lines = [];
  page.on("console", (message) => {
    if (message.text().startsWith(label + " ")) lines.push(message.text());
  });
  return lines;
}

test("a ready message with guilds, a member and a channel that cannot be read brings the main view with the rest, and stays", async () => {
  const DEEP = "(deep)";
  const connections = () => hostile.seen(/^UPGRADE \/ws\?/).length;
  hostile.rewriteGateway((frame) => {
    if (frame.t !== "ready") return frame;
    const real = frame.d.guilds.find((g) => g.id === guild.id);
    const guilds = [
      { ...real, id: "broken-null", name: null },
      {
        ...real,
        members: [...real.members, { role: "admin" }],
        channels: [...real.channels, { id: "no-position", guild_id: real.id, name: "кривой", kind: "text" }],
      },
      { ...real, id: "broken-deep", name: DEEP },
    ];
    // 100,000 lists where the name belongs: no JSON writer makes this, so the text is put in by hand.
    return JSON.stringify({ ...frame, d: { ...frame.d, guilds } }).replace(JSON.stringify(DEEP), "[".repeat(100_000) + "]".repeat(100_000));
  });
  const before = connections();
  const page = await newPage();
  const told = recordConsole(page, "gateway");
  await page.goto(preview.url);
  await page.evaluate((value) => localStorage.setItem("vlm.token", value), token);
  await page.reload();
  await page.locator(".guildbar").waitFor();
  assert.equal(await page.locator(".guildbar .guild-icon:not(.add)").count(), 1);
  await page.locator(`.guild-icon[title="${guild.name}"]`).click();
  await page.locator(".ch-row", { hasText: "общий" }).waitFor();
  const rows = await page.locator(".channels .ch-row .ch-name").evaluateAll((names) => names.map((n) => n.textContent));
  assert.ok(rows.includes("общий") && rows.includes("файлы") && !rows.includes("кривой"), rows.join(", "));
  await page.locator(".ch-row", { hasText: "общий" }).click();
  await page.locator(".members .member", { hasText: "Алиса" }).waitFor();
  // Past the wait for a ready message: the one that came counted, and no reconnection follows.
  await page.clock.fastForward(31_000);
  await page.locator(".splash").waitFor({ state: "detached" });
  assert.equal(connections() - before, 1, "one gateway connection and no reconnection");
  await screenshot(page, "hostile-ready-malformed-guild");
  assert.ok(told.some((line) => /guilds: .* x2/.test(line)), told.join("\n"));
  for (const line of told) assert.ok(line.length < 400, line);
  await page.context().close();

  // A guild list that is not a list reads as none: the user gets in to the home view.
  hostile.rewriteGateway((frame) => (frame.t === "ready" ? { ...frame, d: { ...frame.d, guilds: { [guild.id]: frame.d.guilds[0] } } } : frame));
  const home = await signedInPage();
  await home.locator(".friends-page .main-header h3", { hasText: "Друзья" }).waitFor();
  assert.equal(await home.locator(".guildbar .guild-icon:not(.add)").count(), 0);
  await screenshot(home, "hostile-ready-guilds-not-a-list");
  await home.context().close();
});

test("a gateway that takes the connection but never answers is tried again, and the user gets in once it answers", async () => {
  // Connections of this test only; earlier tests opened their own.
  const before = hostile.seen(/^UPGRADE \/ws\?/).length;
  const gatewayConnections = () => hostile.seen(/^UPGRADE \/ws\?/).length - before;
  hostile.holdGateway(true);
  const page = await newPage();
  await page.goto(preview.url);
  await page.evaluate((value) => localStorage.setItem("vlm.token", value), token);
  await page.reload();
  await page.locator(".splash").waitFor();
  await waitFor(() => gatewayConnections() === 1, "the first gateway connection");
  hostile.holdGateway(false);
  await page.clock.fastForward(31_000);
  await page.locator(".guildbar").waitFor();
  assert.equal(gatewayConnections(), 2);
  await page.context().close();
});

test("the later views' chunk that fails to load is tried again after a pause; after the last try the notice, and coming back to the window loads it", async () => {
  const CHUNK = /\/assets\/laterViews-[^/?]+\.js(\?.*)?$/;
  const page = await newPage();
  await page.goto(preview.url);
  await page.evaluate((value) => localStorage.setItem("vlm.token", value), token);
  // The sign-in page asks for the chunk too once it has painted, which on a busy machine may be
  // late: it is left before the chunk's requests are counted.
  await page.goto("about:blank");
  let refusals = 2;
  const asked = [];
  await page.route(CHUNK, (route) => {
    asked.push(new URL(route.request().url()).search);
    return refusals-- > 0 ? route.abort("connectionreset") : route.continue();
  });
  const skipPauses = async (count) => {
    await waitFor(() => asked.length >= count, `try ${count} of the chunk`);
    await page.clock.fastForward(2_000);
  };
  await page.goto(preview.url);
  await page.locator(".splash").waitFor();
  await skipPauses(1);
  await skipPauses(2);
  await page.locator(".guildbar").waitFor();
  // Each try after a failure asks for a new address: the engine remembers a failed one.
  assert.deepEqual(asked, ["", "?retry=1", "?retry=2"]);
  assert.equal(await page.locator(".toast.error").count(), 0);

  // Refused every time: the standard notice after the last try; the window focused again tries anew.
  refusals = Infinity;
  asked.length = 0;
  await page.reload();
  await page.locator(".splash").waitFor();
  for (let tries = 1; tries <= 4; tries += 1) await skipPauses(tries);
  await page.locator(".toast.error", { hasText: UNREACHABLE }).waitFor();
  assert.equal(asked.length, 4);
  await screenshot(page, "hostile-chunk-refused");
  refusals = 0;
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.locator(".guildbar").waitFor();
  await page.context().close();
});

test("a file name and a display name with a right-to-left override show in the order they were written", async () => {
  await api(service.url, token, "PATCH", "/me", { display_name: "Алиса\u202eвтодА" });
  const page = await signedInPage();
  const files = guild.channels.find((c) => c.name === "файлы");
  const me = await waitForServiceState(dataFile, (s) => Object.values(s.accounts).find((a) => a.user.username === "alice")?.user, "alice");
  const posing = {
    id: "m-posing",
    channel_id: files.id,
    author_id: me.id,
    content: "счёт во вложении",
    attachments: [{ url: "/files/none", name: "invoice\u202efdp.exe", mime: "application/octet-stream", size: 48_000 }],
    reply_to: null,
    edited_at: null,
    created_at: Date.now(),
  };
  hostile.fault("GET", new RegExp(`^/api/channels/${files.id}/messages\\?`), faults.json([posing]));
  await openChannel(page, "файлы");
  const name = page.locator(".att-name");
  await name.waitFor();
  hostile.clear();
  assert.equal(await name.textContent(), "invoicefdp.exe");
  assert.equal(await page.locator(".msg-author").first().textContent(), "АлисавтодА");
  // Laid out left to right in the order written: each letter stands right of the one before.
  for (const selector of [".att-name", ".msg-author"]) {
    const lefts = await page.locator(selector).first().evaluate((element) => {
      const text = element.firstChild;
      return Array.from(text.textContent, (_, i) => {
        const range = document.createRange();
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        return range.getBoundingClientRect().left;
      });
    });
    assert.ok(lefts.every((left, i) => i === 0 || left > lefts[i - 1]), `${selector}: ${lefts.join(", ")}`);
    assert.equal(await page.locator(selector).first().evaluate((e) => getComputedStyle(e).unicodeBidi), "isolate");
  }
  await screenshot(page, "hostile-bidi-file-name");
  await page.context().close();
});

test("a history page with messages that cannot be read shows the rest; messages without reply and edit time, from the page, the gateway and the composer, show neither and group", async () => {
  const channel = await newChannel("страницы");
  const me = await userOf("alice");
  const secret = "испорченное сообщение";
  const start = Date.now() - 180_000;
  // Written as a server that leaves out what it may: attachments, reply and edit time.
  const bare = (id, content, offset) => ({ id, channel_id: channel.id, author_id: me.id, content, created_at: start + offset });
  const page = [
    bare("p1", "первое", 0),
    { ...bare("p2", secret, 5_000), edited_at: "вчера", attachments: [] },
    { ...bare("p3", "второе", 10_000), reactions: [{ emoji: "👍", users: [me.id, null] }] },
    bare("p4", "третье", 20_000),
  ];
  hostile.fault("GET", new RegExp(`^/api/channels/${channel.id}/messages\\?limit=50$`), faults.json(page));
  // The gateway's copies of new messages leave the same out.
  hostile.rewriteGateway((frame) => {
    if (frame.t !== "message_create") return frame;
    const { reply_to, edited_at, attachments, ...message } = frame.d.message;
    return { ...frame, d: { ...frame.d, message } };
  });
  const view = await signedInPage();
  const told = recordConsole(view, "chat");
  await recordErrorNotices(view);
  await openChannel(view, "страницы");
  const texts = () => view.locator(".msg:not(.pending) .msg-text").evaluateAll((nodes) => nodes.map((n) => n.textContent));
  await waitFor(async () => (await texts()).length === 3, "the three readable messages");
  assert.deepEqual(await texts(), ["первое", "второе", "третье"]);
  assert.equal(await view.locator(".msg.grouped").count(), 2);
  assert.equal(await view.locator(".msg-reply").count(), 0);
  assert.equal(await view.locator(".edited").count(), 0);
  assert.equal(await view.locator("#m-p3 .reaction:not(.add) .r-count").textContent(), "1");

  // Sent from the composer: the optimistic copy, then the gateway's copy in its place.
  const field = view.locator(".composer textarea");
  await field.fill("четвёртое");
  await field.press("Enter");
  await view.locator(".msg:not(.pending)", { hasText: "четвёртое" }).waitFor();
  assert.deepEqual(await texts(), ["первое", "второе", "третье", "четвёртое"]);
  assert.equal(await view.locator(".msg.grouped").count(), 3);
  assert.equal(await view.locator(".msg-reply").count(), 0);
  assert.equal(await view.locator(".edited").count(), 0);
  assert.deepEqual(await view.evaluate(() => window.errorNotices), []);
  await screenshot(view, "hostile-history-page-bad-message");

  assert.equal(told.length, 2, told.join("\n"));
  assert.ok(told.some((line) => /^chat history page: messages: an entry that cannot be read, left out x1, the first: \{"id":"p2"/.test(line)), told.join("\n"));
  assert.ok(told.some((line) => /^chat history page: users of a reaction: .* x1, the first: null$/.test(line)), told.join("\n"));
  for (const line of told) assert.ok(!line.includes(secret), line);
  await view.context().close();
});

test("an older page that fails is asked for at most twice by the list, again when the user scrolls, and a failed newest page once", async () => {
  const channel = await newChannel("старые");
  for (let i = 1; i <= 60; i += 1) await api(service.url, token, "POST", `/channels/${channel.id}/messages`, { content: "старое " + i, attachments: [] });
  const OLDER = new RegExp(`^GET /api/channels/${channel.id}/messages\\?before=`);
  const older = () => hostile.seen(OLDER).length;
  hostile.fault("GET", new RegExp(`^/api/channels/${channel.id}/messages\\?before=`), faults.status(500, JSON.stringify({ error: "Внутренняя ошибка" })));
  const view = await signedInPage();
  await openChannel(view, "старые");
  await view.locator(".msg", { hasText: "старое 60" }).waitFor();
  const list = view.locator(".messages");
  await list.evaluate((box) => (box.scrollTop = 0));
  await waitFor(() => older() >= 1, "the older page to be asked for");
  await view.locator(".toast.error", { hasText: "Внутренняя ошибка" }).waitFor();
  // Seconds with the channel open and the list at its top.
  await sleep(3_000);
  const byItself = older();
  assert.ok(byItself >= 1 && byItself <= 2, `the list asked ${byItself} times by itself`);
  await screenshot(view, "hostile-older-page-failed");

  // The user scrolls up again: one more request, and no more after it fails.
  const box = await list.boundingBox();
  await view.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await view.mouse.wheel(0, -400);
  await waitFor(() => older() === byItself + 1, "the request of the user's scroll");
  await sleep(2_000);
  assert.equal(older(), byItself + 1);

  // The server answers again: the next scroll brings the older messages.
  hostile.clear();
  await view.mouse.wheel(0, -400);
  await view.locator(".msg-text", { hasText: /^старое 1$/ }).waitFor();
  assert.equal(await view.locator(".msg").count(), 60);

  // A newest page that fails is not asked for again by itself, nor when the channel is opened again.
  const broken = await newChannel("сломанный");
  const NEWEST = new RegExp(`^GET /api/channels/${broken.id}/messages\\?limit=50$`);
  hostile.fault("GET", new RegExp(`^/api/channels/${broken.id}/messages\\?limit=50$`), faults.status(500, JSON.stringify({ error: "Сломано" })));
  await openChannel(view, "сломанный");
  await view.locator(".toast.error", { hasText: "Сломано" }).waitFor();
  await openChannel(view, "старые");
  await openChannel(view, "сломанный");
  await sleep(1_000);
  assert.equal(hostile.seen(NEWEST).length, 1);
  assert.equal(await view.locator(".chat-welcome").count(), 0);
  await view.context().close();
});

test("a call_state with a null among its participants and the rung rings, and ends, the incoming call", async () => {
  const carolToken = await register("carol", "Кэрол");
  const alice = await userOf("alice");
  const dm = await api(service.url, carolToken, "POST", "/dms", { user_id: alice.id });
  hostile.rewriteGateway((frame) =>
    frame.t === "call_state" ? { ...frame, d: { ...frame.d, participants: [...frame.d.participants, null], ringing: [null, ...frame.d.ringing] } } : frame,
  );
  const view = await signedInPage();
  const told = recordConsole(view, "gateway");
  const card = view.locator(".incoming-call");
  await api(service.url, carolToken, "POST", `/dms/${dm.id}/call`, {});
  await card.locator(".ic-name", { hasText: "Кэрол" }).waitFor();
  assert.equal(await card.locator(".muted").textContent(), "Входящий звонок…");
  await screenshot(view, "hostile-call-state-null-ringing");
  await api(service.url, carolToken, "POST", `/dms/${dm.id}/call/leave`);
  await card.waitFor({ state: "detached" });
  assert.ok(told.some((line) => /^gateway call_state: participants of a call: .* x1, the first: null$/.test(line)), told.join("\n"));
  assert.ok(told.some((line) => /^gateway call_state: ringing of a call: .* x1, the first: null$/.test(line)), told.join("\n"));
  await view.context().close();
});
