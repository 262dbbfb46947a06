// The gateway under load. A development service (its own process) and N clients in one guild:
// one receiving client runs the real client core (stores and gateway), one sender posts messages
// at a fixed rate, the others are plain gateway connections that only listen. Measured:
// - the time from sending a message (the HTTP call) to its `message_create` being applied to the
//   receiving client's store;
// - the cost of applying a ready message of 5,000 users and 50 guilds to a store that holds
//   10,000 messages of history (what a reconnection meets), with and without parsing the frame.
import { spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { createServer } from "vite";
import { WebSocket } from "ws";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const clients = Number(process.argv[2] ?? 50);
const messages = Number(process.argv[3] ?? 300);
const ratePerSecond = Number(process.argv[4] ?? 20);
const readyRuns = Number(process.argv[5] ?? 25);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(p * values.length))];
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function startService() {
  const child = spawn(join(root, "tools/dev-service/run"), ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolveUrl, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(text);
      if (match) resolveUrl({ url: match[1], stop: () => child.kill("SIGTERM") });
    });
    child.once("exit", (code) => reject(new Error("the service exited with " + code)));
  });
}

async function api(base, token, method, path, body) {
  const headers = {};
  if (token) headers.authorization = "Bearer " + token;
  if (body !== undefined) headers["content-type"] = "application/json";
  const response = await fetch(base + "/api" + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}

/** A listening client: answers pings, counts frames and keeps the last guild it was sent. */
function listen(base, token) {
  return new Promise((ready, reject) => {
    const socket = new WebSocket(base.replace(/^http/, "ws") + "/ws?token=" + encodeURIComponent(token));
    const connection = { socket, frames: 0, guild: undefined };
    socket.on("message", (raw) => {
      const frame = JSON.parse(raw.toString());
      connection.frames += 1;
      if (frame.t === "ping") socket.send(JSON.stringify({ t: "pong", d: {} }));
      if (frame.t === "guild_create") connection.guild = frame.d.guild;
      if (frame.t === "ready") ready(connection);
    });
    socket.once("error", reject);
  });
}

// The page's globals for the client core: a document with focus and local storage, and a socket.
const dom = new JSDOM("<!doctype html><html><body></body></html>", { url: "http://127.0.0.1/" });
globalThis.window = dom.window;
globalThis.document = dom.window.document;
globalThis.localStorage = dom.window.localStorage;
globalThis.WebSocket = WebSocket;
dom.window.document.hasFocus = () => true;

const vite = await createServer({
  root: join(root, "web"),
  configFile: false,
  logLevel: "silent",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false },
});
const gateway = await vite.ssrLoadModule("/src/core/gatewayClient.ts");
const { appStore } = await vite.ssrLoadModule("/src/core/appStore.ts");
const serverApi = await vite.ssrLoadModule("/src/core/serverApi.ts");

const service = await startService();
const base = service.url;
try {
  // N users in one guild: the owner sends, user 1 receives with the client core, the rest listen.
  const names = Array.from({ length: clients }, (_, i) => `bench${String(i).padStart(4, "0")}`);
  const tokens = await Promise.all(
    names.map((username) => api(base, null, "POST", "/auth/register", { username, password: "password-" + username }).then((r) => r.token)),
  );
  const owner = await listen(base, tokens[0]);
  await api(base, tokens[0], "POST", "/guilds", { name: "Нагрузка" });
  while (!owner.guild) await sleep(5);
  const guildId = owner.guild.id;
  const channel = await api(base, tokens[0], "POST", `/guilds/${guildId}/channels`, { name: "общий", kind: "text" });
  for (const token of tokens.slice(1)) await api(base, token, "POST", "/invites/" + encodeURIComponent(owner.guild.invite_code));
  const listeners = await Promise.all(tokens.slice(2).map((token) => listen(base, token)));

  serverApi.setServerAddress(base);
  serverApi.setToken(tokens[1]);
  gateway.connectGateway();
  while (appStore.getState().status !== "ready") await sleep(5);
  const history = await serverApi.apiRequest("GET", `/channels/${channel.id}/messages?limit=50`);
  const s = appStore.getState();
  appStore.setState({
    currentGuild: guildId,
    currentChannel: { ...s.currentChannel, [guildId]: channel.id },
    messages: { ...s.messages, [channel.id]: { list: history, loaded: true, hasMore: false, loading: false } },
  });

  // Send at a fixed rate; the store subscription sees each message applied.
  const sentAt = new Map();
  const latencies = [];
  let seen = 0;
  const unsubscribe = appStore.subscribe((next, previous) => {
    const list = next.messages[channel.id]?.list;
    if (!list || list === previous.messages[channel.id]?.list) return;
    for (let i = seen; i < list.length; i++) {
      const started = sentAt.get(list[i].content);
      if (started !== undefined) latencies.push(performance.now() - started);
    }
    seen = list.length;
  });
  seen = appStore.getState().messages[channel.id].list.length;
  const periodMs = 1000 / ratePerSecond;
  const startedAt = performance.now();
  const posts = [];
  for (let i = 0; i < messages; i++) {
    const due = startedAt + i * periodMs;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait);
    const content = `сообщение ${i}`;
    sentAt.set(content, performance.now());
    posts.push(api(base, tokens[0], "POST", `/channels/${channel.id}/messages`, { content }));
  }
  await Promise.all(posts);
  const deadline = performance.now() + 10_000;
  while (latencies.length < messages && performance.now() < deadline) await sleep(5);
  unsubscribe();
  const delivered = listeners.reduce((sum, l) => sum + l.frames, 0);
  gateway.closeGateway();
  for (const l of listeners) l.socket.close();
  owner.socket.close();

  // A ready message of 5,000 users and 50 guilds (100 members and 10 channels each), met by a
  // store holding 10,000 messages of history in 50 channels.
  const user = (i) => ({
    id: `u${i}`,
    username: `user${i}`,
    display_name: `Пользователь ${i}`,
    avatar: i % 3 ? null : `/files/a${i}.png`,
    color: "#3ddc84",
    banner: "",
    status: i % 5 ? "" : "занят",
    about: "",
  });
  const guilds = Array.from({ length: 50 }, (_, g) => ({
    id: `g${g}`,
    name: `Сервер ${g}`,
    icon: null,
    owner_id: `u${g * 100}`,
    invite_code: `inv${g}`,
    channels: Array.from({ length: 10 }, (_, c) => ({
      id: `c${g}_${c}`,
      guild_id: `g${g}`,
      name: `канал-${c}`,
      kind: c < 7 ? "text" : "voice",
      position: 9 - c,
    })),
    members: Array.from({ length: 100 }, (_, m) => ({ user_id: `u${g * 100 + m}`, role: m === 0 ? "owner" : m < 3 ? "admin" : "member" })),
  }));
  const users = Array.from({ length: 5000 }, (_, i) => user(i));
  const ready = {
    user: users[0],
    users,
    guilds,
    online: users.filter((_, i) => i % 4 === 0).map((u) => u.id),
    voice: Array.from({ length: 100 }, (_, i) => ({
      user_id: `u${i * 7}`,
      channel_id: `c${i % 50}_8`,
      muted: false,
      deafened: false,
      video: false,
      streaming: i % 10 === 0,
    })),
    friends: Array.from({ length: 200 }, (_, i) => ({ user_id: `u${i + 1}`, status: "friend" })),
    dms: Array.from({ length: 200 }, (_, i) => ({ id: `d${i}`, user_id: `u${i + 1}`, last_at: 1_700_000_000_000 + i })),
    statuses: Object.fromEntries(users.filter((_, i) => i % 4 === 0).map((u) => [u.id, "online"])),
    calls: [],
    my_status: "online",
    app_name: "Вельмора",
  };
  const frameText = JSON.stringify({ t: "ready", d: ready });
  const historyMap = {};
  for (let c = 0; c < 50; c++) {
    const id = `c${c}_0`;
    historyMap[id] = {
      list: Array.from({ length: 200 }, (_, m) => ({
        id: `m${c}_${m}`,
        channel_id: id,
        author_id: `u${(c * 200 + m) % 5000}`,
        content: `текст сообщения номер ${m} в канале ${c}`,
        attachments: [],
        reply_to: null,
        edited_at: null,
        created_at: 1_700_000_000_000 + m,
        reactions: m % 10 ? [] : [{ emoji: "👍", users: [`u${m}`] }],
      })),
      loaded: true,
      hasMore: true,
      loading: false,
    };
  }
  const applyOnly = [];
  const parseAndApply = [];
  for (let run = 0; run < readyRuns + 3; run++) {
    appStore.setState({ messages: historyMap, currentGuild: "g7" });
    let t = performance.now();
    gateway.handleGatewayMessage("ready", ready);
    const apply = performance.now() - t;
    appStore.setState({ messages: historyMap, currentGuild: "g7" });
    t = performance.now();
    gateway.handleGatewayFrame(frameText);
    const both = performance.now() - t;
    // The first runs warm the engine up and are not counted.
    if (run >= 3) {
      applyOnly.push(apply);
      parseAndApply.push(both);
    }
  }
  const after = appStore.getState();
  if (Object.keys(after.users).length !== 5000 || after.guildOrder.length !== 50 || Object.keys(after.messages).length !== 0) {
    throw new Error("the ready message was not applied as expected");
  }

  console.log(`clients: ${clients} in one guild; messages: ${latencies.length}/${messages} at ${ratePerSecond}/s`);
  console.log(
    `send to message_create applied: median ${median(latencies).toFixed(2)} ms ` +
      `(p95 ${percentile(latencies, 0.95).toFixed(2)}, max ${Math.max(...latencies).toFixed(2)})`,
  );
  console.log(`frames received by the ${listeners.length} listening clients: ${delivered}`);
  console.log(`ready frame: ${(frameText.length / 1024).toFixed(0)} KiB, 5000 users, 50 guilds, 10000 messages of history dropped`);
  console.log(`apply ready: median ${median(applyOnly).toFixed(2)} ms (min ${Math.min(...applyOnly).toFixed(2)}, max ${Math.max(...applyOnly).toFixed(2)})`);
  console.log(`parse + apply ready: median ${median(parseAndApply).toFixed(2)} ms (min ${Math.min(...parseAndApply).toFixed(2)}, max ${Math.max(...parseAndApply).toFixed(2)})`);
} finally {
  service.stop();
  await vite.close();
}
// The client core keeps its page timers for the life of the page.
process.exit(0);
