// Message texts and names as the real program draws them, sent by a server that sends what it
// should not: messages of a megabyte of any kind show and the page answers again within 3 s of
// their arrival, a tower of accents stays inside its message's box, direction controls in
// messages and in guild and channel names turn only their own text around (read from where the
// engine draws each character), and a link click hands the system browser the address the link
// shows, percent-encoded where a URI needs it, or tells that it could not.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, waitFor } from "./lib/display.mjs";
import { evaluate, launchProgram, registerAccount, reloadSignedIn, savePageScreenshot } from "./lib/program.mjs";
import { startHostileServer } from "./lib/hostileServer.mjs";
import { longMessages } from "./lib/markupPage.mjs";
import { pngPixels } from "./lib/pngImage.mjs";
import { api, startDevService, waitForServiceState } from "./lib/webPage.mjs";

const RLO = "\u202e";
/** From a long message's arrival to the page answering a key. */
const ANSWER_WITHIN_MS = 3_000;
const LENGTH_CUT_NOTE = "… (сообщение слишком длинное, показано его начало)";
const MARKS_CUT_NOTE = " (лишние диакритические знаки не показаны)";
/** How far past its box a message's text may draw. */
const CLIP_MARGIN = 4;

const work = mkdtempSync(join(tmpdir(), "velmora-e2e-message-text-"));
const serviceData = join(work, "service.json");
// A browser that only writes down what it was asked to open (xdg-open falls back to $BROWSER
// when no desktop environment is configured).
const openedLog = join(work, "opened.txt");
const browserScript = join(work, "browser");
writeFileSync(browserScript, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openedLog}'\n`);
chmodSync(browserScript, 0o755);
const emptyXdgDirs = join(work, "xdg-empty");
mkdirSync(emptyXdgDirs);
const openedUrls = () => (existsSync(openedLog) ? readFileSync(openedLog, "utf8").split("\n").filter(Boolean) : []);

const GUILD = "Дом" + RLO + "абв";
const TURNED_CHANNEL = "ка" + RLO + "нал";
const LONG_CASES = [
  { kind: "words", text: longMessages.words(1_000_000), note: LENGTH_CUT_NOTE },
  { kind: "alphabets", text: longMessages.alphabets(1_000_000), note: LENGTH_CUT_NOTE },
  { kind: "word", text: longMessages.word(1_000_000), note: LENGTH_CUT_NOTE },
  { kind: "accented", text: longMessages.accented(1_000_000), note: LENGTH_CUT_NOTE },
  { kind: "marks", text: longMessages.marks(100_000), note: MARKS_CUT_NOTE },
];

let display;
let service;
let hostile;
let program;
let client;
let token;
let guild;
/** Texts the hostile server puts in place of a sent message's content, by that content. */
const replaced = new Map();
/** When the hostile server passed each replaced message on to the page. */
const arrivals = new Map();

before(async () => {
  display = await startDisplay({ windowManager: true });
  service = await startDevService({ dataFile: serviceData });
  hostile = await startHostileServer(service.url);
  hostile.rewriteGateway((frame) => {
    const content = frame.t === "message_create" ? frame.d.message.content : undefined;
    if (!replaced.has(content)) return frame;
    arrivals.set(content, Date.now());
    return { ...frame, d: { ...frame.d, message: { ...frame.d.message, content: replaced.get(content) } } };
  });
  token = await registerAccount(service.url, "alice");
  await api(service.url, token, "POST", "/guilds", { name: GUILD });
  const guildId = (await waitForServiceState(serviceData, (state) => Object.values(state.guilds)[0], "the guild")).id;
  for (const name of [TURNED_CHANNEL, "ссылки", ...LONG_CASES.map(({ kind }) => "длинные-" + kind)]) {
    await api(service.url, token, "POST", `/guilds/${guildId}/channels`, { name, kind: "text" });
  }
  guild = await waitForServiceState(serviceData, (state) => state.guilds[guildId].channels.length === LONG_CASES.length + 2 && state.guilds[guildId], "the channels");

  program = await launchProgram(display, {
    env: { BROWSER: browserScript, XDG_CURRENT_DESKTOP: "", DESKTOP_SESSION: "", XDG_CONFIG_DIRS: emptyXdgDirs, XDG_DATA_DIRS: emptyXdgDirs },
  });
  client = await program.connect();
  await client.Page.enable();
  await reloadSignedIn(client, hostile.url, token);
  await evaluate(client, `document.querySelector(".guild-icon:not(.add)").click(), true`);
  await waitFor(() => evaluate(client, `document.querySelectorAll(".ch-row").length > 0`), "the channel list");
});

after(async () => {
  await client?.close().catch(() => {});
  await program?.stop();
  await hostile?.stop();
  await service?.stop();
  await display?.stop();
});

function channelId(name) {
  return guild.channels.find((channel) => channel.name === name).id;
}

async function openChannel(name) {
  await evaluate(client, `[...document.querySelectorAll(".ch-row")].find((row) => row.querySelector(".ch-name").textContent === ${JSON.stringify(name)}).click(), true`);
  await waitFor(() => evaluate(client, `document.querySelector(".chat .main-header h3")?.textContent === ${JSON.stringify(name)}`), "the channel " + name);
}

/** Sends `content` as alice; with `replacement`, the page receives that instead. Returns the content sent. */
async function send(channel, content, replacement) {
  if (replacement !== undefined) replaced.set(content, replacement);
  await api(service.url, token, "POST", `/channels/${channelId(channel)}/messages`, { content });
  return content;
}

const messageCount = () => evaluate(client, `document.querySelectorAll(".msg").length`);

/** The newest message, as a page expression. */
const NEWEST = `[...document.querySelectorAll(".msg")].pop()`;
/** The first element `selector` finds, as a page expression. */
const first = (selector) => `document.querySelector(${JSON.stringify(selector)})`;

/** A press of the primary button at the middle of the element `element` (a page expression). */
async function clickOn(element) {
  const [x, y] = await evaluate(client, `(() => { const r = ${element}.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x, y });
  await client.Input.dispatchMouseEvent({ type: "mousePressed", x, y, button: "left", clickCount: 1 });
  await client.Input.dispatchMouseEvent({ type: "mouseReleased", x, y, button: "left", clickCount: 1 });
}

/** The page takes one typed letter into the composer and draws the next frame. */
async function answersAKey() {
  const before = await evaluate(client, `document.querySelector(".composer textarea").value.length`);
  await client.Input.dispatchKeyEvent({ type: "char", text: "x" });
  await waitFor(() => evaluate(client, `document.querySelector(".composer textarea").value.length > ${before}`), "the typed letter", 600_000);
  await evaluate(client, `new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn, 0)))`);
}

/**
 * The text of the element `element` (a page expression) as the engine draws it, read left to
 * right: every character that takes room on screen, ordered by where it is drawn. All must
 * stand on one line.
 */
function drawnText(element) {
  return evaluate(
    client,
    `(() => {
      const root = ${element};
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      const drawn = [];
      while (walker.nextNode()) {
        const node = walker.currentNode;
        for (const [offset, character] of [...node.data].map((c, i, all) => [all.slice(0, i).join("").length, c])) {
          const range = document.createRange();
          range.setStart(node, offset);
          range.setEnd(node, offset + character.length);
          const box = [...range.getClientRects()].find((rect) => rect.width > 0);
          // Controls of the writing direction are never drawn, whatever room the engine gives them.
          if (box && !/\\p{Cf}/u.test(character)) drawn.push({ character, x: box.left + box.width / 2, y: box.top + box.height / 2 });
        }
      }
      const lines = new Set(drawn.map(({ y }) => Math.round(y)));
      if (lines.size !== 1) return "on " + lines.size + " lines";
      return drawn.sort((a, b) => a.x - b.x).map(({ character }) => character).join("");
    })()`,
  );
}

/** The page's pixels now, within the rectangle { x, y, width, height } in CSS pixels. */
async function pixels(rect) {
  const { data } = await client.Page.captureScreenshot({ format: "png", clip: { ...rect, scale: 1 } });
  return pngPixels(Buffer.from(data, "base64"));
}

const rectOf = (element) =>
  evaluate(client, `(() => { const r = ${element}.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()`);

test("a megabyte message of any kind shows, told cut, and the page answers within 3 s of its arrival", { timeout: 600_000 }, async (t) => {
  const answered = [];
  for (const { kind, text, note } of LONG_CASES) {
    await openChannel("длинные-" + kind);
    await clickOn(first(".composer textarea"));
    const count = await messageCount();
    const content = await send("длинные-" + kind, "длинное " + kind, text);
    await waitFor(() => evaluate(client, `document.querySelectorAll(".msg").length > ${count}`), "the message " + kind, 600_000);
    await answersAKey();
    const ms = Date.now() - arrivals.get(content);
    answered.push(`${kind} ${ms} ms`);
    assert.ok(ms < ANSWER_WITHIN_MS, answered.join(", "));
    const notes = await evaluate(client, `[...${NEWEST}.querySelectorAll(".cut-note")].map((n) => n.textContent)`);
    assert.deepEqual(notes, [note], kind);
    // And it goes on answering: nothing was left for later.
    await answersAKey();
    await savePageScreenshot(client, "message-text-long-" + kind);
  }
  t.diagnostic("answered after arrival: " + answered.join(", "));
});

test("a letter under a tower of 100,000 accents is drawn inside its message's box", async () => {
  await openChannel("ссылки");
  await send("ссылки", "до башни");
  await waitFor(() => evaluate(client, `[...document.querySelectorAll(".msg-text")].some((t) => t.textContent === "до башни")`), "the first message");
  const list = await rectOf(first(".messages"));
  const before = await pixels(list);
  const count = await messageCount();
  await send("ссылки", "башня", "a" + "\u0301".repeat(100_000));
  await waitFor(() => evaluate(client, `document.querySelectorAll(".msg").length > ${count}`), "the tower", 600_000);
  await sleep(300);
  const tower = await rectOf(`${NEWEST}.querySelector(".msg-text")`);
  const after = await pixels(list);
  await savePageScreenshot(client, "message-text-tower");
  // Above the text nothing changed, and below it is only the list's own background, but for the
  // few pixels the stylesheet leaves for the overhang of ordinary letters.
  const top = Math.floor(tower.y - list.y) - CLIP_MARGIN;
  const bottom = Math.ceil(tower.y + tower.height - list.y) + CLIP_MARGIN;
  const background = after.at(list.width - 2, list.height - 2).join();
  const changedAbove = [];
  const drawnBelow = [];
  for (let x = 0; x < list.width; x += 1) {
    for (let y = 0; y < top; y += 1) if (after.at(x, y).join() !== before.at(x, y).join()) changedAbove.push([x, y]);
    for (let y = bottom; y < list.height; y += 1) if (after.at(x, y).join() !== background) drawnBelow.push([x, y]);
  }
  assert.deepEqual({ changedAbove: changedAbove.length, drawnBelow: drawnBelow.length }, { changedAbove: 0, drawnBelow: 0 }, JSON.stringify([changedAbove.slice(0, 5), drawnBelow.slice(0, 5)]));
});

test("direction controls in messages and names turn only their own text around", async () => {
  await openChannel(TURNED_CHANNEL);
  await waitFor(() => evaluate(client, `document.querySelector(".chat-welcome h1") !== null`), "the welcome");
  await send(TURNED_CHANNEL, `see https://host/a${RLO}gnp.exe https://host/b`);
  await send(TURNED_CHANNEL, `текст ${RLO}наоборот https://host/c после`);
  await waitFor(() => evaluate(client, `document.querySelectorAll(".msg-text").length === 2`), "the messages");
  await savePageScreenshot(client, "message-text-direction");
  assert.deepEqual(
    {
      welcome: await drawnText(first(".chat-welcome h1")),
      start: await drawnText(first(".chat-welcome p")),
      links: await drawnText(`[...document.querySelectorAll(".msg-text")][0]`),
      overridden: await drawnText(`[...document.querySelectorAll(".msg-text")][1]`),
      guild: await drawnText(first(".guild-name")),
    },
    {
      welcome: "Добро пожаловать в #калан!",
      start: "Это начало канала #калан.",
      links: "see https://host/agnp.exe https://host/b",
      // The override turns its own words around and stops where they end.
      overridden: "текст  торобоанhttps://host/c после",
      guild: "Домвба",
    },
  );

  // The guild's deletion names it in a sentence that goes on after the name.
  await evaluate(client, `document.querySelector(".guild-name").click(), true`);
  await evaluate(client, `[...document.querySelectorAll(".dropdown button")].find((b) => b.textContent.includes("Настройки сервера")).click(), true`);
  await waitFor(() => evaluate(client, `document.querySelector(".settings-nav") !== null`), "the guild settings");
  await evaluate(client, `[...document.querySelectorAll(".settings-nav button")].find((b) => b.textContent === "Удалить сервер").click(), true`);
  await waitFor(() => evaluate(client, `document.querySelector(".danger-title") !== null`), "the deletion tab");
  await evaluate(client, `document.querySelector(".danger-title + p").style.whiteSpace = "nowrap", true`);
  const sentence = await drawnText(first(".danger-title + p"));
  await evaluate(client, `document.querySelector(".settings-close").click(), true`);
  await waitFor(() => evaluate(client, `document.querySelector(".settings-nav") === null`), "the guild settings to close");
  assert.equal(sentence, "Сервер «Домвба», все его каналы и сообщения будут удалены навсегда. Отменить это нельзя.");
});

test("a clicked link opens the address it shows, percent-encoded where a URI needs it; one the desktop refuses is told", async () => {
  await openChannel("ссылки");
  const links = {
    braces: "https://example.com/s?q={a|b}&r=1",
    turned: `https://host/a${RLO}gnp.exe`,
    broken: "https://[::1/x",
  };
  // One a line, clear of the hover actions drawn over the message's top right corner.
  await send("ссылки", Object.values(links).join("\n"));
  await waitFor(() => evaluate(client, `${NEWEST}.querySelectorAll(".msg-text a").length === 3`), "the links");
  const link = (n) => `${NEWEST}.querySelectorAll(".msg-text a")[${n}]`;
  const openedBefore = openedUrls().length;
  await clickOn(link(0));
  await clickOn(link(1));
  await waitFor(() => openedUrls().length - openedBefore >= 2, "the system browser to be asked twice");
  // Each opening is a process of its own, so they may finish in any order.
  assert.deepEqual(openedUrls().slice(openedBefore).sort(), ["https://example.com/s?q=%7Ba%7Cb%7D&r=1", "https://host/agnp.exe"].sort());

  await clickOn(link(2));
  await waitFor(() => evaluate(client, `document.querySelector(".toast.error")?.textContent === "Не удалось открыть ссылку"`), "the notice of the refused link");
  await savePageScreenshot(client, "message-text-link-refused");
  await sleep(500);
  assert.equal(openedUrls().length - openedBefore, 2);
  assert.equal(await evaluate(client, "location.href"), "vlm://app/index.html");
});
