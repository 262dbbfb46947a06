// The chat in Debian's Chromium against the development service, with a conversation of
// 10,000 messages loaded page by page. Measured in the page:
// - first page: from the click on the channel to the frame that shows its 50 messages (the
//   HTTP request to the local service included), on a freshly loaded page each run;
// - one older page: from the scroll near the top to the frame that shows 50 more messages with
//   the view kept in place, for every page until all 10,000 are loaded;
// - gateway to screen: from the arrival of a `message_create` frame at the page's socket to the
//   frame that shows the new message, with the 50 newest and with all 10,000 messages loaded.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "../tests/e2e/lib/display.mjs";
import { api, buildWeb, launchBrowser, startDevService, startPreview } from "../tests/e2e/lib/webPage.mjs";

const total = Number(process.argv[2] ?? 10_000);
const firstPageRuns = Number(process.argv[3] ?? 10);
const liveMessages = Number(process.argv[4] ?? 30);
const PAGE = 50;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => value.toFixed(1) + " ms";

async function register(base, login) {
  const response = await fetch(base + "/api/auth/register", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ username: login, password: "secret-42", display_name: login }),
  });
  return (await response.json()).token;
}

const dataFile = join(mkdtempSync(join(tmpdir(), "velmora-bench-chat-")), "state.json");
const service = await startDevService({ dataFile });
const preview = await startPreview(buildWeb(service.url));
const browser = await launchBrowser();

/** Waits for the service's data file to hold something, and returns it. */
async function stored(pick, what) {
  let found;
  await waitFor(() => {
    try {
      found = pick(JSON.parse(readFileSync(dataFile, "utf8")));
    } catch {
      found = undefined;
    }
    return found !== undefined;
  }, what, 30_000);
  return found;
}

/** Posts `count` messages with a few requests in flight at a time. */
async function postMany(token, channelId, count, text) {
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const index = (next += 1);
      await api(service.url, token, "POST", `/channels/${channelId}/messages`, { content: text(index) });
    }
  };
  await Promise.all(Array.from({ length: 16 }, worker));
}

try {
  const alice = await register(service.url, "alice");
  const bob = await register(service.url, "bob");
  await api(service.url, alice, "POST", "/guilds", { name: "Бенчмарк" });
  const guild = await stored((s) => Object.values(s.guilds).find((g) => g.name === "Бенчмарк"), "the guild");
  for (const name of ["начало", "длинный"]) await api(service.url, alice, "POST", `/guilds/${guild.id}/channels`, { name, kind: "text" });
  await api(service.url, bob, "POST", `/invites/${guild.invite_code}`);
  const channels = await stored((s) => (s.guilds[guild.id].channels.length === 2 ? s.guilds[guild.id].channels : undefined), "channels");
  const long = channels.find((c) => c.name === "длинный").id;
  const started = performance.now();
  await postMany(bob, long, total, (i) => `сообщение ${i}` + (i % 9 === 0 ? " с **разметкой** и `кодом` https://example.com/" + i : ""));
  console.log(`seeded ${total} messages in ${ms(performance.now() - started)}`);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.addInitScript(() => {
    // Notes when each benchmark message reaches the socket, before the client handles it.
    const Native = window.WebSocket;
    window.benchArrivals = new Map();
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (event) => {
          const match = /"content":"(live-[a-z0-9-]+)"/.exec(String(event.data));
          if (match) window.benchArrivals.set(match[1], performance.now());
        });
      }
    };
  });
  await page.goto(preview.url);
  await page.evaluate((token) => localStorage.setItem("vlm.token", token), alice);

  // First page, each run on a fresh page so that no history is loaded.
  const firstPage = [];
  for (let run = 0; run < firstPageRuns; run += 1) {
    await page.reload();
    await page.locator('.guild-icon[title="Бенчмарк"]').click();
    await page.locator(".ch-row", { hasText: "начало" }).click();
    await page.locator(".chat .main-header h3", { hasText: "начало" }).waitFor();
    firstPage.push(
      await page.evaluate(
        (expected) =>
          new Promise((done) => {
            const row = [...document.querySelectorAll(".ch-row")].find((r) => r.textContent.includes("длинный"));
            const start = performance.now();
            row.click();
            const check = () => {
              const now = performance.now();
              if (document.querySelectorAll(".messages .msg").length >= expected) done(now - start);
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }),
        PAGE,
      ),
    );
  }

  // Older pages until the whole conversation is loaded.
  const appendAt = [];
  for (let loaded = PAGE; loaded < total; loaded += PAGE) {
    appendAt.push(
      await page.evaluate(
        (expected) =>
          new Promise((done) => {
            const box = document.querySelector(".messages");
            const start = performance.now();
            box.scrollTop = 100;
            const check = () => {
              const now = performance.now();
              if (document.querySelectorAll(".messages .msg").length >= expected) done(now - start);
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }),
        loaded + PAGE,
      ),
    );
  }

  // Gateway to screen, with the newest page only and with everything loaded.
  async function live(label) {
    await page.locator(".messages").evaluate((box) => (box.scrollTop = box.scrollHeight));
    const times = [];
    for (let i = 0; i < liveMessages; i += 1) {
      const key = `live-${label}-${i}`.replace(/[^a-z0-9-]/g, "");
      const shown = page.evaluate(
        (text) =>
          new Promise((done) => {
            const box = document.querySelector(".messages");
            const observer = new MutationObserver(() => {
              const last = box.querySelector(".msg:last-of-type .msg-text") ?? [...box.querySelectorAll(".msg-text")].at(-1);
              if (last && last.textContent === text) {
                observer.disconnect();
                requestAnimationFrame(() => done(performance.now() - window.benchArrivals.get(text)));
              }
            });
            observer.observe(box, { childList: true, subtree: true, characterData: true });
          }),
        key,
      );
      await page.waitForTimeout(20);
      await api(service.url, bob, "POST", `/channels/${long}/messages`, { content: key });
      times.push(await shown);
    }
    return times;
  }
  const liveFull = await live("full");
  // A fresh page holds only the newest page of the conversation.
  await page.reload();
  await page.locator('.guild-icon[title="Бенчмарк"]').click();
  await page.locator(".ch-row", { hasText: "длинный" }).click();
  await page.locator(".messages .msg").nth(PAGE - 1).waitFor();
  const liveFirst = await live("first");

  const tail = appendAt.slice(-20);
  console.log(`first page of ${PAGE} (click to frame, request included): median ${ms(median(firstPage))} over ${firstPage.length} runs`);
  console.log(`older page appended: median ${ms(median(appendAt))} over ${appendAt.length} pages; ` +
    `median of the first 20 ${ms(median(appendAt.slice(0, 20)))}, of the last 20 (9,000+ loaded) ${ms(median(tail))}`);
  console.log(`message_create to frame: median ${ms(median(liveFirst))} with ${PAGE} loaded, ` +
    `${ms(median(liveFull))} with ${total + liveMessages} loaded (${liveMessages} messages each)`);
} finally {
  await browser.close();
  await preview.stop();
  await service.stop();
}
