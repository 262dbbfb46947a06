// The page inside the real program, against the development service: the update offer in the
// title bar and its installation, the title bar's window buttons and drag region as the X server
// sees them, the global push-to-talk shortcut while another window has the focus (and the key
// taken in the voice tab becoming that shortcut, across a reload of the page), web links
// opened in the system browser, dropped files, a sign-in that survives a restart, a ready
// message with guilds the page cannot read, a history page with a message it cannot read, the
// focus back in the composer after an edit, and the views that come as chunks after the first
// paint.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, findProgramWindow, programWindows, waitFor } from "./lib/display.mjs";
import {
  launchProgram,
  evaluate,
  makeUserFolders,
  programProcesses,
  registerAccount,
  reloadPageWith,
  reloadSignedIn,
  repoRoot,
  savePageScreenshot,
  stopProcess,
} from "./lib/program.mjs";
import { api, startDevService, waitForServiceState } from "./lib/webPage.mjs";
import { faults, startHostileServer } from "./lib/hostileServer.mjs";

const testKeyProgram = process.env.VELMORA_TEST_KEY_PROGRAM ?? join(repoRoot, "build/velmora-test-key");
const testSecretKey = process.env.VELMORA_TEST_SECRET_KEY ?? join(repoRoot, "build/test-keys/updater.key");
const RUNNING_VERSION = "0.6.1";

const work = mkdtempSync(join(tmpdir(), "velmora-e2e-desktop-page-"));
const updatesDir = join(work, "updates");
const serviceData = join(work, "service.json");
mkdirSync(updatesDir);

// A browser that only writes down what it was asked to open (xdg-open falls back to $BROWSER
// when no desktop environment is configured).
const openedLog = join(work, "opened.txt");
const browserScript = join(work, "browser");
writeFileSync(browserScript, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openedLog}'\n`);
chmodSync(browserScript, 0o755);
const emptyXdgDirs = join(work, "xdg-empty");
mkdirSync(emptyXdgDirs);
const openedUrls = () => (existsSync(openedLog) ? readFileSync(openedLog, "utf8").split("\n").filter(Boolean) : []);

// An installer stand-in first on PATH: records its command line and the package it was given,
// and ends with the status in `pkexecStatus` (0, installed, when the file is absent).
const fakeBin = join(work, "bin");
mkdirSync(fakeBin);
const pkexecReport = join(fakeBin, "pkexec-report");
const pkexecStatus = join(fakeBin, "pkexec-status");
writeFileSync(
  join(fakeBin, "pkexec"),
  `#!/bin/sh\necho "$*" > '${pkexecReport}.part'\ncp "$3" '${pkexecReport}.deb'\nmv '${pkexecReport}.part' '${pkexecReport}'\n` +
    `[ -e '${pkexecStatus}' ] && exit "$(cat '${pkexecStatus}')"\nexit 0\n`,
);
chmodSync(join(fakeBin, "pkexec"), 0o755);

const programEnv = {
  PATH: `${fakeBin}:${process.env.PATH}`,
  BROWSER: browserScript,
  XDG_CURRENT_DESKTOP: "",
  DESKTOP_SESSION: "",
  XDG_CONFIG_HOME: join(work, "config"),
  XDG_CONFIG_DIRS: emptyXdgDirs,
  XDG_DATA_DIRS: emptyXdgDirs,
};

let display;
let service;
let packageFile;
let packageSignature;

function makeSignedPackage() {
  const root = join(work, "package");
  mkdirSync(join(root, "DEBIAN"), { recursive: true });
  writeFileSync(
    join(root, "DEBIAN/control"),
    "Package: velmora-e2e\nVersion: 0.7.0\nArchitecture: all\nMaintainer: Velmora developers <dev@velmora.local>\nDescription: test\n",
  );
  const file = join(updatesDir, "velmora_0.7.0_amd64.deb");
  execFileSync("dpkg-deb", ["--root-owner-group", "--build", root, file], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", testSecretKey, "-m", file, "-t", "version:0.7.0"], { stdio: "ignore" });
  return { file, signature: readFileSync(`${file}.minisig`).toString("base64") };
}

/** Puts the release `version` in the served manifest. */
function publish(version, notes = "Новые комнаты") {
  const manifest = {
    version,
    notes,
    pub_date: "2026-05-01T12:00:00Z",
    platforms: {
      "linux-x86_64": { url: `${service.url}/updates/velmora_0.7.0_amd64.deb`, signature: packageSignature },
    },
  };
  writeFileSync(join(updatesDir, "latest.json"), JSON.stringify(manifest));
}

before(async () => {
  display = await startDisplay({ windowManager: true, tray: true, trayEdge: "bottom" });
  ({ file: packageFile, signature: packageSignature } = makeSignedPackage());
  service = await startDevService({ updatesDir, dataFile: serviceData });
});

// The tests find the program's window as the only one of its kind on the display: a test leaves
// none behind, even when it fails, or every later test would act on the wrong window.
afterEach(async () => {
  let left = [];
  const gone = await waitFor(
    async () => (left = await programWindows(display, { visibleOnly: false })).length === 0,
    "the program windows to go",
  ).then(() => true, () => false);
  if (gone) return;
  const owners = new Set();
  for (const { id } of left) {
    const pid = (await display.x("xprop", "-id", id, "_NET_WM_PID")).stdout.match(/= (\d+)/)?.[1];
    if (pid) owners.add(Number(pid));
  }
  for (const pid of owners) await stopProcess(pid);
  assert.fail(`the test left program windows ${left.map((w) => w.id).join(", ")} of processes ${[...owners].join(", ")}`);
});

after(async () => {
  await service?.stop();
  await display?.stop();
});

/**
 * Starts the program and loads its page afresh pointed at the development service, with the given
 * settings in page storage (the page reads both when it starts).
 */
async function openProgram({ settings, folders = makeUserFolders(), program: executable } = {}) {
  const program = await launchProgram(display, { folders, env: programEnv, program: executable });
  const client = await program.connect();
  await reloadWith(client, settings);
  return { program, client };
}

function reloadWith(client, settings) {
  return reloadPageWith(
    client,
    { "vlm.server": service.url, ...(settings ? { "vlm.settings": JSON.stringify(settings) } : {}) },
    `document.querySelector(".titlebar") !== null`,
  );
}

async function close({ program, client }) {
  await client.close().catch(() => {});
  return program.stop();
}

function ipc(client, name, args = {}) {
  return evaluate(
    client,
    `window.__VLM_IPC__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
       .then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: String(error) }))`,
  );
}

/** Moves the real pointer over the middle of the page element and clicks it. */
async function clickElement(client, selector, { button = 1 } = {}) {
  const rect = await evaluate(
    client,
    `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
              return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
  );
  const window = await findProgramWindow(display);
  await display.x("xdotool", "mousemove", "--sync", String(Math.round(window.x + rect.x)), String(Math.round(window.y + rect.y)));
  await display.x("xdotool", "click", String(button));
}

async function windowProperties(id) {
  return (await display.x("xprop", "-id", id, "WM_STATE", "_NET_WM_STATE")).stdout;
}

const titleOf = (client, selector) => evaluate(client, `document.querySelector(${JSON.stringify(selector)})?.title ?? null`);

test("an update newer than the running version is offered in the title bar, an equal one is not", async () => {
  publish("0.7.0");
  const newer = await openProgram();
  try {
    await waitFor(async () => (await titleOf(newer.client, ".tb-update")) !== null, "the update button", 20_000);
    assert.equal(await titleOf(newer.client, ".tb-update"), "Обновить до 0.7.0");
    assert.equal(await evaluate(newer.client, `document.querySelector(".tb-update").textContent`), "Обновить");
    assert.equal(await evaluate(newer.client, `document.documentElement.classList.contains("desktop")`), true);
    await waitFor(async () => evaluate(newer.client, `document.querySelector(".srv-dot") === null`), "the server probe");
    await savePageScreenshot(newer.client, "desktop-titlebar-update");
  } finally {
    await close(newer);
  }

  publish(RUNNING_VERSION);
  const equal = await openProgram();
  try {
    // The host itself reads the equal manifest as "nothing newer"...
    assert.deepEqual(await ipc(equal.client, "check_update", { endpoint: `${service.url}/updates/latest.json` }), {
      ok: true,
      value: null,
    });
    // ...and the page's own check at start (a few milliseconds on loopback) offers nothing.
    await sleep(2000);
    assert.equal(await titleOf(equal.client, ".tb-update"), null);
  } finally {
    await close(equal);
  }
});

test("the application tab of the settings shows the version and the offered update", async () => {
  publish("0.7.0");
  const token = await registerAccount(service.url, "card" + Date.now().toString(36));

  const running = await openProgram();
  try {
    const { client } = running;
    await evaluate(client, `localStorage.setItem("vlm.token", ${JSON.stringify(token)}); true`);
    await reloadWith(client);
    await waitFor(async () => evaluate(client, `document.querySelector(".guildbar") !== null`), "the main view", 15_000);
    await evaluate(client, `document.querySelector('button[title="Настройки"]').click()`);
    await waitFor(
      async () => evaluate(client, `[...document.querySelectorAll(".settings-nav button")].some((b) => b.textContent === "Приложение")`),
      "the settings",
    );
    await evaluate(
      client,
      `[...document.querySelectorAll(".settings-nav button")].find((b) => b.textContent === "Приложение").click()`,
    );
    await waitFor(
      async () => evaluate(client, `document.querySelector(".update-card")?.textContent.includes("Доступна новая версия 0.7.0") ?? false`),
      "the update card to offer 0.7.0",
      20_000,
    );
    assert.match(await evaluate(client, `document.querySelector(".update-card").textContent`), /Версия 0\.6\.1/);
    assert.equal(await evaluate(client, `document.querySelector(".update-card .btn.primary")?.textContent`), "Обновить");
    await savePageScreenshot(client, "desktop-update-card");
  } finally {
    await close(running);
  }
});

const threadCount = (pid) => readdirSync(`/proc/${pid}/task`).length;

test("stalled update checks end with an error, the card leaves its waiting state and no thread is left behind", { timeout: 120_000 }, async () => {
  // Every request passes through to the development service but the manifest's, which never
  // answers.
  const front = await startHostileServer(service.url);
  front.fault("GET", /^\/updates\//, faults.never());
  const token = await registerAccount(service.url, "stall" + Date.now().toString(36));
  const running = await openProgram();
  const { client, program } = running;
  try {
    // The page's own check at start goes to the silent manifest.
    await reloadSignedIn(client, front.url, token);
    await evaluate(client, `document.querySelector('button[title="Настройки"]').click()`);
    await waitFor(async () => evaluate(client, `[...document.querySelectorAll("nav button")].some((b) => b.textContent === "Приложение")`), "the settings");
    await evaluate(client, `[...document.querySelectorAll("nav button")].find((b) => b.textContent === "Приложение").click()`);
    const card = () => evaluate(client, `document.querySelector(".update-card")?.textContent ?? ""`);
    await waitFor(async () => (await card()).includes("Проверяю обновления…"), "the card to wait for the check");
    assert.equal(await evaluate(client, `document.querySelector(".update-card .btn").disabled`), true);

    // Fifty more, straight to the host.
    const before = threadCount(program.pid);
    const endpoint = `${front.url}/updates/latest.json`;
    await evaluate(
      client,
      `window.__stalled = Promise.all(Array.from({ length: 50 }, () =>
         window.__VLM_IPC__.invoke("check_update", { endpoint: ${JSON.stringify(endpoint)} }).then(() => "answered", (error) => String(error))));
       true`,
    );
    await waitFor(() => threadCount(program.pid) >= before + 45, "a thread for each waiting check");
    const answers = await evaluate(client, "window.__stalled");
    assert.deepEqual(new Set(answers), new Set(["the server sent nothing for 30 seconds"]));
    await waitFor(() => threadCount(program.pid) <= before + 4, `the threads to end (${before} before)`, 10_000);

    // The card says the check failed, in its own words (the host's text is for the console),
    // and offers to try again.
    await waitFor(async () => (await card()).includes("Не удалось проверить обновления"), "the card to leave its waiting state", 10_000);
    assert.doesNotMatch(await card(), /У тебя последняя версия|the server sent nothing/);
    assert.equal(await evaluate(client, `document.querySelector(".update-card .btn").textContent`), "Проверить");
    assert.equal(await evaluate(client, `document.querySelector(".update-card .btn").disabled`), false);
    await savePageScreenshot(client, "desktop-update-card-after-stall");
  } finally {
    await close(running);
    await front.stop();
  }
});

test("a ready message with a guild whose name is null and one whose name is 100,000 lists deep brings the main view with the real guild", async () => {
  const token = await registerAccount(service.url, "deep" + Date.now().toString(36));
  await api(service.url, token, "POST", "/guilds", { name: "Настоящий" });
  const front = await startHostileServer(service.url);
  const DEEP = "(deep)";
  front.rewriteGateway((frame) => {
    if (frame.t !== "ready") return frame;
    const real = frame.d.guilds[0];
    const guilds = [{ ...real, id: "broken-null", name: null }, real, { ...real, id: "broken-deep", name: DEEP }];
    // The engine's JSON reader meets the depth first, then the client's own reader.
    return JSON.stringify({ ...frame, d: { ...frame.d, guilds } }).replace(JSON.stringify(DEEP), "[".repeat(100_000) + "]".repeat(100_000));
  });
  const running = await openProgram();
  const { client } = running;
  try {
    await reloadSignedIn(client, front.url, token);
    const names = () => evaluate(client, `[...document.querySelectorAll(".guildbar .guild-icon:not(.add)")].map((b) => b.title)`);
    await waitFor(async () => (await names()).length > 0, "the guild bar to show a guild");
    assert.deepEqual(await names(), ["Настоящий"]);
    await savePageScreenshot(client, "desktop-ready-malformed-guild");
  } finally {
    await close(running);
    await front.stop();
  }
});

/** A new account with a guild of one text channel; returns its token, user and channel. */
async function accountWithChannel(prefix, guildName, channelName) {
  const login = prefix + Date.now().toString(36);
  const token = await registerAccount(service.url, login);
  await api(service.url, token, "POST", "/guilds", { name: guildName });
  const guild = await waitForServiceState(serviceData, (s) => Object.values(s.guilds).find((g) => g.name === guildName), "the guild");
  await api(service.url, token, "POST", `/guilds/${guild.id}/channels`, { name: channelName, kind: "text" });
  const channel = await waitForServiceState(serviceData, (s) => s.guilds[guild.id].channels.find((c) => c.name === channelName), "the channel");
  const user = await waitForServiceState(serviceData, (s) => Object.values(s.accounts).find((a) => a.user.username === login)?.user, "the user");
  return { token, user, channel };
}

/** Opens the guild's channel in the page and waits for its composer. */
async function openChannelIn(client, guildName, channelName) {
  await evaluate(client, `[...document.querySelectorAll(".guild-icon")].find((icon) => icon.title === ${JSON.stringify(guildName)}).click(); true`);
  await waitFor(async () => evaluate(client, `document.querySelector(".ch-row") !== null`), "the channels");
  await evaluate(client, `[...document.querySelectorAll(".ch-row")].find((row) => row.textContent.includes(${JSON.stringify(channelName)})).click(); true`);
  await waitFor(async () => evaluate(client, `document.querySelector(".composer textarea") !== null`), "the composer", 15_000);
}

test("a history page with a message that cannot be read shows the rest, and messages without reply and edit time show neither and group", async () => {
  const { token, user, channel } = await accountWithChannel("page", "Страницы", "лента");
  const front = await startHostileServer(service.url);
  const start = Date.now() - 120_000;
  const bare = (id, content, offset) => ({ id, channel_id: channel.id, author_id: user.id, content, created_at: start + offset });
  front.fault(
    "GET",
    new RegExp(`^/api/channels/${channel.id}/messages\\?limit=50$`),
    faults.json([bare("p1", "первое", 0), { ...bare("p2", "испорчено", 1_000), edited_at: "вчера" }, bare("p3", "второе", 2_000)]),
  );
  const running = await openProgram();
  const { client } = running;
  try {
    await reloadSignedIn(client, front.url, token);
    await openChannelIn(client, "Страницы", "лента");
    const texts = () => evaluate(client, `[...document.querySelectorAll(".msg .msg-text")].map((t) => t.textContent)`);
    await waitFor(async () => (await texts()).length === 2, "the readable messages");
    assert.deepEqual(await texts(), ["первое", "второе"]);
    assert.deepEqual(
      await evaluate(client, `[".msg.grouped", ".msg-reply", ".edited", ".toast"].map((s) => document.querySelectorAll(s).length)`),
      [1, 0, 0, 0],
    );
    await savePageScreenshot(client, "desktop-history-page-bad-message");
  } finally {
    await close(running);
    await front.stop();
  }
});

test("after an edit saved with Enter or cancelled with Escape the next words typed go to the composer", async () => {
  const { token, channel } = await accountWithChannel("edit", "Правки", "общий");
  await api(service.url, token, "POST", `/channels/${channel.id}/messages`, { content: "до правки", attachments: [] });
  const running = await openProgram();
  const { client } = running;
  const composerValue = () => evaluate(client, `document.querySelector(".composer textarea").value`);
  const focusIn = (selector) => evaluate(client, `document.activeElement === document.querySelector(${JSON.stringify(selector)})`);
  try {
    await reloadSignedIn(client, service.url, token);
    await openChannelIn(client, "Правки", "общий");
    await waitFor(async () => evaluate(client, `document.querySelector(".msg .msg-text")?.textContent === "до правки"`), "the message");
    const programId = (await findProgramWindow(display)).id;
    await waitFor(async () => {
      // Asked again while it has not come: a busy window manager may drop the request.
      await display.x("xdotool", "windowactivate", "--sync", programId);
      return evaluate(client, "document.hasFocus()");
    }, "the page to take the focus");
    await clickElement(client, ".composer textarea");
    await waitFor(() => focusIn(".composer textarea"), "the composer to take the focus");

    // Arrow Up in the empty composer edits the own message; Enter saves it.
    await display.x("xdotool", "key", "Up");
    await waitFor(() => focusIn(".edit-box textarea"), "the editor to take the focus");
    await display.x("xdotool", "type", "--delay", "30", " posle");
    await display.x("xdotool", "key", "Return");
    await waitFor(async () => evaluate(client, `document.querySelector(".edit-box") === null`), "the editor to close");
    await display.x("xdotool", "type", "--delay", "30", "dalshe");
    await waitFor(async () => (await composerValue()) === "dalshe", "the typed words in the composer");
    await waitFor(async () => evaluate(client, `document.querySelector(".msg .msg-text")?.textContent === "до правки posle (изменено)"`), "the edit");
    await savePageScreenshot(client, "desktop-edit-saved-composer-focused");

    // Emptied again, Arrow Up edits once more; Escape cancels.
    await display.x("xdotool", "key", "ctrl+a", "BackSpace");
    await waitFor(async () => (await composerValue()) === "", "the composer to be empty");
    await display.x("xdotool", "key", "Up");
    await waitFor(() => focusIn(".edit-box textarea"), "the editor to take the focus again");
    await display.x("xdotool", "key", "Escape");
    await waitFor(async () => evaluate(client, `document.querySelector(".edit-box") === null`), "the editor to close again");
    await display.x("xdotool", "type", "--delay", "30", "snova");
    await waitFor(async () => (await composerValue()) === "snova", "the words typed after Escape in the composer");
    assert.equal(await evaluate(client, `document.querySelector(".msg .msg-text").textContent`), "до правки posle (изменено)");
  } finally {
    await close(running);
  }
});

test("the views beyond the first screen come after its first paint as chunks of the embedded assets", async () => {
  const token = await registerAccount(service.url, "chunk" + Date.now().toString(36));
  const running = await openProgram();
  try {
    const { client } = running;
    // Signed out: the sign-in form paints first, then the main view, the dialogs and the user
    // menu are fetched from the custom scheme as one module chunk. Requests and paint are taken
    // from the engine's own events, on one clock.
    const chunks = ["laterViews"];
    const requested = new Map();
    const urls = new Map();
    const arrived = new Map();
    let firstPaint = null;
    await client.Network.enable();
    await client.Page.enable();
    await client.Page.setLifecycleEventsEnabled({ enabled: true });
    // As at a start: nothing of the last page is reused.
    await client.Network.setCacheDisabled({ cacheDisabled: true });
    // Only the reloaded page counts: the page it replaces runs on until then, and on a busy
    // machine its own late first paint had it ask for the chunk 200-500 ms before the reload's.
    let reloaded = null;
    client.on("Network.requestWillBeSent", ({ requestId, loaderId, type, request, timestamp }) => {
      if (type === "Document") reloaded = loaderId;
      if (loaderId !== reloaded) return;
      urls.set(requestId, request.url);
      if (request.url.startsWith("vlm://app/assets/") && !requested.has(request.url)) requested.set(request.url, timestamp);
    });
    client.on("Network.loadingFinished", ({ requestId, timestamp }) => {
      const url = urls.get(requestId);
      if (url && !arrived.has(url)) arrived.set(url, timestamp);
    });
    client.on("Page.lifecycleEvent", ({ loaderId, name, timestamp }) => {
      if (loaderId === reloaded && name === "firstContentfulPaint" && firstPaint === null) firstPaint = timestamp;
    });
    await reloadWith(client);
    const chunkRequest = (chunk) => [...requested].find(([url]) => url.startsWith(`vlm://app/assets/${chunk}-`));
    await waitFor(() => firstPaint !== null && chunks.every(chunkRequest), "the first paint and the chunks", 15_000);
    assert.equal(await evaluate(client, `document.querySelector(".auth") !== null`), true);
    for (const chunk of chunks) {
      const [url, at] = chunkRequest(chunk);
      assert.ok(at >= firstPaint, `${url} asked for ${((firstPaint - at) * 1000).toFixed(1)} ms before the first paint`);
    }
    // The typeface's Cyrillic and Latin files are asked for with the page, before the entry module
    // has even arrived, not by the first layout: a face that came after that layout would make
    // the engine lay out and draw the whole page again.
    const [entry] = chunkRequest("index") ?? [];
    assert.ok(arrived.has(entry), `the entry module ${entry} loaded`);
    for (const face of ["inter-cyrillic-wght-normal", "inter-latin-wght-normal"]) {
      const [url, at] = chunkRequest(face) ?? [face];
      assert.ok(at <= arrived.get(entry), `${url} asked for ${((at - arrived.get(entry)) * 1000).toFixed(1)} ms after the entry module arrived`);
    }
    await client.Network.disable();

    // Signed in: the main view and a dialog render from their chunk, even when its first fetch
    // fails: this engine remembers a failed module, so the next try asks under a new address.
    const fetched = [];
    await client.Network.enable();
    await client.Network.setCacheDisabled({ cacheDisabled: true });
    await client.Fetch.enable({ patterns: [{ urlPattern: "vlm://app/assets/laterViews-*" }] });
    client.on("Fetch.requestPaused", ({ requestId, request }) => {
      fetched.push(request.url);
      if (fetched.length === 1) client.Fetch.failRequest({ requestId, errorReason: "ConnectionReset" });
      else client.Fetch.continueRequest({ requestId });
    });
    await evaluate(client, `localStorage.setItem("vlm.token", ${JSON.stringify(token)}); true`);
    await reloadWith(client);
    await waitFor(async () => evaluate(client, `document.querySelector(".guildbar") !== null`), "the main view", 15_000);
    await client.Fetch.disable();
    assert.deepEqual(fetched.map((url) => new URL(url).search), ["", "?retry=1"]);
    assert.equal(await evaluate(client, `document.querySelector(".toast.error") === null`), true);
    await evaluate(client, `document.querySelector('button[title="Настройки"]').click()`);
    await waitFor(async () => evaluate(client, `document.querySelector(".settings") !== null`), "the settings");
    await savePageScreenshot(client, "desktop-chunks-settings");
  } finally {
    await close(running);
  }
});

test("the title bar's update button installs the update and the program comes back on its page", async () => {
  publish("0.7.0");
  rmSync(pkexecReport, { force: true });
  const running = await openProgram({ program: testKeyProgram });
  const { runtimeDir } = running.program.folders;
  try {
    await waitFor(async () => (await titleOf(running.client, ".tb-update")) !== null, "the update button", 20_000);
    await clickElement(running.client, ".tb-update");
    const exit = await running.program.exited;
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.match(readFileSync(pkexecReport, "utf8").trim(), /^dpkg -i \/.+\.deb$/);
    assert.deepEqual(readFileSync(`${pkexecReport}.deb`), readFileSync(packageFile));

    await waitFor(() => programProcesses(testKeyProgram, runtimeDir).length === 1, "the program to come back");
    const client = await running.program.connect();
    await waitFor(async () => evaluate(client, `document.querySelector(".titlebar") !== null`), "its title bar");
    assert.equal(await evaluate(client, `localStorage.getItem("vlm.server")`), service.url);
    await client.close();
  } finally {
    await close(running);
    // Whatever came back ends too, also when the test failed before it looked: on a loaded
    // machine a successor still on its way when the one found was stopped lived on and put its
    // window, in the very place of the next program's, before every later test of this file.
    await waitFor(async () => {
      for (const pid of programProcesses(testKeyProgram, runtimeDir)) await stopProcess(pid);
      return programProcesses(testKeyProgram, runtimeDir).length === 0;
    }, "every successor to end");
  }
});

test("an installation cancelled at the password prompt is told, and the card says why and offers a new check", async () => {
  publish("0.7.0");
  writeFileSync(pkexecStatus, "126");
  const token = await registerAccount(service.url, "cancel" + Date.now().toString(36));
  const running = await openProgram({ program: testKeyProgram });
  try {
    const { client } = running;
    await reloadSignedIn(client, service.url, token);
    await waitFor(async () => (await titleOf(client, ".tb-update")) !== null, "the update button", 20_000);
    await clickElement(client, ".tb-update");
    await waitFor(
      async () => (await evaluate(client, `document.querySelector(".toast")?.textContent ?? ""`)).includes("Обновление не установлено: Установка отменена"),
      "the notice",
    );
    await savePageScreenshot(client, "desktop-update-cancelled");
    // The host used the update up: nothing offers it until a check finds it again.
    assert.equal(await titleOf(client, ".tb-update"), null);
    assert.equal(running.program.process.exitCode, null);

    await evaluate(client, `document.querySelector('button[title="Настройки"]').click()`);
    await waitFor(async () => evaluate(client, `[...document.querySelectorAll("nav button")].some((b) => b.textContent === "Приложение")`), "the settings");
    await evaluate(client, `[...document.querySelectorAll("nav button")].find((b) => b.textContent === "Приложение").click()`);
    const card = () => evaluate(client, `document.querySelector(".update-card")?.textContent ?? ""`);
    await waitFor(async () => (await card()).includes("Не удалось установить обновление"), "the card");
    assert.equal(await evaluate(client, `document.querySelector(".update-card .update-error")?.textContent`), "Установка отменена");
    await savePageScreenshot(client, "desktop-update-card-cancelled");
    await evaluate(client, `document.querySelector(".update-card .btn").click()`);
    await waitFor(async () => (await card()).includes("Доступна новая версия 0.7.0"), "the update offered again", 20_000);
  } finally {
    rmSync(pkexecStatus, { force: true });
    await close(running);
  }
});

test("the window buttons minimise, maximise, restore and close the window", async () => {
  const running = await openProgram();
  const { client } = running;
  try {
    const window = await findProgramWindow(display);
    assert.ok(window, "the window is shown");
    assert.deepEqual(
      await evaluate(client, `[...document.querySelectorAll(".titlebar .tb-btn")].map((b) => b.title)`),
      ["Свернуть", "Развернуть", "Закрыть (свернуть в трей)"],
    );

    await clickElement(client, '.tb-btn[title="Свернуть"]');
    await waitFor(async () => (await windowProperties(window.id)).includes("Iconic"), "the window to be minimised");
    await display.x("xdotool", "windowactivate", "--sync", window.id);
    await waitFor(async () => (await findProgramWindow(display)) !== null, "the window to be shown again");

    await clickElement(client, '.tb-btn[title="Развернуть"]');
    await waitFor(async () => (await windowProperties(window.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), "maximised");
    await waitFor(async () => (await titleOf(client, '.tb-btn[title="Восстановить"]')) !== null, "the restore button");
    const maximized = await findProgramWindow(display);
    assert.deepEqual([maximized.width, maximized.height], [1920, 1080]);

    await clickElement(client, '.tb-btn[title="Восстановить"]');
    await waitFor(async () => !(await windowProperties(window.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), "restored");
    await waitFor(async () => (await titleOf(client, '.tb-btn[title="Развернуть"]')) !== null, "the maximise button");
    const restored = await findProgramWindow(display);
    assert.deepEqual([restored.width, restored.height], [1280, 800]);

    await clickElement(client, ".tb-close");
    await waitFor(async () => (await findProgramWindow(display)) === null, "the window to be hidden");
    assert.doesNotMatch(await windowProperties(window.id), /Iconic/, "hidden, not minimised");
    assert.equal(running.program.process.exitCode, null, "the program runs on");
    assert.equal(await evaluate(client, "1 + 1"), 2);
  } finally {
    await close(running);
  }
});

test("dragging the title bar moves the window; a press on a window button does not", async () => {
  const running = await openProgram();
  const { client } = running;
  // Small moves, there and back, keep the window clear of the screen edges and the tray, where
  // the window manager holds a window back.
  const pressAndMove = async (selector, direction) => {
    const start = await findProgramWindow(display);
    const rect = await evaluate(
      client,
      `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
                return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; })()`,
    );
    const x = start.x + rect.x;
    const y = start.y + rect.y;
    await display.x("xdotool", "mousemove", "--sync", String(x), String(y));
    const presses = await evaluate(client, "window.__presses");
    await display.x("xdotool", "mousedown", "1");
    // The window manager starts the move where the program last saw the pointer when the page's
    // request reached it, so the pointer stays put until the page has had the press and the host
    // has answered a request sent after the page's own.
    await waitFor(async () => (await evaluate(client, "window.__presses")) === presses + 1, "the press to reach the page");
    await ipc(client, "window:is_maximized");
    for (let step = 1; step <= 10; step++) {
      await display.x("xdotool", "mousemove", String(x + direction * step * 8), String(y + direction * step * 3));
      await sleep(40);
    }
    return { start, end: [x + direction * 80, y + direction * 30] };
  };
  const offset = async (start) => {
    const now = await findProgramWindow(display);
    return [now.x - start.x, now.y - start.y];
  };
  const drag = async (selector, direction) => {
    const { start, end } = await pressAndMove(selector, direction);
    try {
      // The window manager takes the move over once the page's request has crossed to it, which
      // on a loaded machine may be after the last step; from then on it follows every motion, so
      // the pointer stirs where it stands until the window has come.
      await waitFor(async () => {
        await display.x("xdotool", "mousemove", String(end[0] + 1), String(end[1]));
        await display.x("xdotool", "mousemove", String(end[0]), String(end[1]));
        const [dx, dy] = await offset(start);
        return dx === direction * 80 && dy === direction * 30;
      }, `the window to follow the pointer from ${selector}`);
    } finally {
      await display.x("xdotool", "mouseup", "1");
    }
    return offset(start);
  };
  try {
    await evaluate(client, `window.__presses = 0; addEventListener("mousedown", () => window.__presses++, true); true`);
    assert.deepEqual(await drag(".tb-spacer", 1), [80, 30]);
    assert.deepEqual(await drag(".tb-brand span", -1), [-80, -30]);

    // A button's press moves nothing: its release reaches the page, which it would not if the
    // window manager had taken the pointer for a move.
    await evaluate(client, `window.__releases = 0; addEventListener("mouseup", () => window.__releases++, true); true`);
    const { start } = await pressAndMove('.tb-btn[title="Свернуть"]', 1);
    await display.x("xdotool", "mouseup", "1");
    await waitFor(async () => (await evaluate(client, "window.__releases")) === 1, "the release to reach the page");
    assert.deepEqual(await offset(start), [0, 0]);
  } finally {
    // A press left held would take the next test's pointer.
    await display.x("xdotool", "mouseup", "1");
    await close(running);
  }
});

/**
 * Records the push-to-talk clicks the page makes (640 Hz on a press, 480 Hz on a release in a
 * call) and the global-shortcut events the host sends it. A second press only clicks again when
 * the release in between reached the page as well.
 */
async function recordPushToTalk(client) {
  await evaluate(
    client,
    `(() => {
       window.__tones = [];
       window.__shortcuts = [];
       const original = AudioParam.prototype.setValueAtTime;
       AudioParam.prototype.setValueAtTime = function (value, time) {
         if (value === 640 || value === 480) window.__tones.push(value);
         return original.call(this, value, time);
       };
       return window.__VLM_IPC__.listen("global-shortcut", (message) => window.__shortcuts.push(message.payload.shortcut + " " + message.payload.state));
     })().then(() => true)`,
  );
}

/** Opens a plain X window and gives it the focus away from the program; returns its process. */
async function focusAnotherWindow(client) {
  const other = spawn("xmessage", ["-geometry", "300x80+0+0", "другое окно"], { env: display.env, stdio: "ignore" });
  let otherId;
  await waitFor(async () => {
    otherId = (await display.x("xdotool", "search", "--class", "xmessage")).stdout.trim().split("\n")[0];
    return Boolean(otherId);
  }, "the other window");
  await display.x("xdotool", "windowactivate", "--sync", otherId);
  await waitFor(async () => (await evaluate(client, "document.hasFocus()")) === false, "the page to lose the focus");
  return other;
}

/** Presses and releases `key` on the X server `times` times, each press heard by the page first. */
async function pressPushToTalk(client, key, times) {
  const before = await evaluate(client, "window.__tones.length");
  for (let press = 1; press <= times; press++) {
    await display.x("xdotool", "keydown", key);
    await waitFor(async () => (await evaluate(client, "window.__tones.length")) === before + press, `press ${press} of ${key} to reach the page`);
    await display.x("xdotool", "keyup", key);
    await sleep(300);
  }
}

const isRegistered = async (client, shortcut) => (await ipc(client, "global-shortcut:is_registered", { shortcut })).value === true;

test("the push-to-talk key works through the global shortcut while another window has the focus", async () => {
  const running = await openProgram({ settings: { voiceMode: "ptt", pttKey: "KeyV", pttRelease: 0 } });
  const { client } = running;
  let other;
  try {
    await waitFor(() => isRegistered(client, "V"), "V to be registered");
    await recordPushToTalk(client);
    other = await focusAnotherWindow(client);
    await pressPushToTalk(client, "v", 2);
    assert.deepEqual(await evaluate(client, "window.__tones"), [640, 640]);

    // Every key the settings may hold, as a fresh page registers it.
    for (const [pttKey, accelerator] of [
      ["F13", "F13"],
      ["ControlLeft", "Control"],
      ["ControlRight", "Control"],
      ["Digit5", "5"],
    ]) {
      for (const shortcut of ["V", "F13", "Control", "5"]) await ipc(client, "global-shortcut:unregister", { shortcut });
      await reloadWith(client, { voiceMode: "ptt", pttKey });
      await waitFor(
        async () => (await ipc(client, "global-shortcut:is_registered", { shortcut: accelerator })).value === true,
        `${accelerator} to be registered for ${pttKey}`,
      );
      assert.equal((await ipc(client, "global-shortcut:is_registered", { shortcut: "V" })).value, false);
    }

    // Voice activation registers nothing.
    await ipc(client, "global-shortcut:unregister", { shortcut: "Control" });
    await ipc(client, "global-shortcut:unregister", { shortcut: "5" });
    await reloadWith(client, { voiceMode: "vad", pttKey: "KeyV" });
    await sleep(500);
    assert.equal((await ipc(client, "global-shortcut:is_registered", { shortcut: "V" })).value, false);
  } finally {
    other?.kill();
    await close(running);
  }
});

test("the key taken in the voice tab is the one the global shortcut hears, hidden or behind; the key before it no longer is", async () => {
  const token = await registerAccount(service.url, "keys" + Date.now().toString(36));
  const running = await openProgram({ settings: { voiceMode: "ptt", pttKey: "KeyV", pttRelease: 0 } });
  const { client } = running;
  let other;
  try {
    await reloadSignedIn(client, service.url, token);
    await waitFor(() => isRegistered(client, "V"), "V to be registered");

    // The program in front, its settings open on the voice tab; the key taken from the keyboard.
    const programId = (await findProgramWindow(display)).id;
    await waitFor(async () => {
      await display.x("xdotool", "windowactivate", "--sync", programId);
      return evaluate(client, "document.hasFocus()");
    }, "the page to take the focus");
    await clickElement(client, ".user-panel .icon-btn[title='Настройки']");
    await waitFor(() => evaluate(client, `document.querySelector(".keybind")?.textContent === "V"`), "the key button showing V");
    await clickElement(client, ".keybind");
    await waitFor(() => evaluate(client, `document.querySelector(".keybind").textContent === "Нажми клавишу…"`), "the key button waiting");
    await display.x("xdotool", "key", "b");
    await waitFor(() => evaluate(client, `document.querySelector(".keybind").textContent === "B"`), "B taken");
    assert.equal(JSON.parse(await evaluate(client, `localStorage.getItem("vlm.settings")`)).pttKey, "KeyB");
    await waitFor(() => isRegistered(client, "B"), "B to be registered");
    assert.equal(await isRegistered(client, "V"), false);
    await savePageScreenshot(client, "settings-ptt-key-in-program");

    // Behind another window: the old key reaches nobody, the new one holds and releases.
    await recordPushToTalk(client);
    other = await focusAnotherWindow(client);
    await display.x("xdotool", "key", "v");
    await pressPushToTalk(client, "b", 2);
    await waitFor(async () => (await evaluate(client, "window.__shortcuts.length")) === 4, "every event of B");
    assert.deepEqual(await evaluate(client, "window.__shortcuts"), ["B Pressed", "B Released", "B Pressed", "B Released"]);

    // With the window hidden in the tray it is the same.
    await waitFor(async () => {
      await display.x("xdotool", "windowactivate", "--sync", programId);
      return evaluate(client, "document.hasFocus()");
    }, "the page to take the focus again");
    await clickElement(client, ".tb-close");
    await waitFor(async () => (await findProgramWindow(display)) === null, "the window to be hidden");
    await display.x("xdotool", "key", "v");
    await pressPushToTalk(client, "b", 1);
    await waitFor(async () => (await evaluate(client, "window.__shortcuts.length")) === 6, "B heard while hidden");
    assert.deepEqual((await evaluate(client, "window.__shortcuts")).slice(4), ["B Pressed", "B Released"]);
    assert.deepEqual(await evaluate(client, "window.__tones"), [640, 640, 640]);
  } finally {
    other?.kill();
    await close(running);
  }
});

test("the push-to-talk key still types everywhere, this program's composer included, while the page hears it", async () => {
  const token = await registerAccount(service.url, "ptt" + Date.now().toString(36));
  await api(service.url, token, "POST", "/guilds", { name: "Рация" });
  const guild = await waitForServiceState(
    serviceData,
    (state) => Object.values(state.guilds).find((g) => g.name === "Рация"),
    "the guild",
  );
  await api(service.url, token, "POST", `/guilds/${guild.id}/channels`, { name: "общий", kind: "text" });
  const running = await openProgram({ settings: { voiceMode: "ptt", pttKey: "KeyV", pttRelease: 0 } });
  const { client } = running;
  // A plain X program that prints every key it is given.
  const xev = spawn("xev", ["-event", "keyboard", "-name", "typing-target"], { env: display.env, stdio: ["ignore", "pipe", "ignore"] });
  let typed = "";
  xev.stdout.on("data", (chunk) => (typed += chunk));
  // xev prints one block per event, separated by a blank line.
  const typedVs = () => typed.split("\n\n").filter((block) => block.startsWith("KeyPress") && block.includes("(keysym 0x76, v)")).length;
  try {
    await evaluate(client, `localStorage.setItem("vlm.token", ${JSON.stringify(token)}); true`);
    await reloadWith(client, { voiceMode: "ptt", pttKey: "KeyV", pttRelease: 0 });
    await waitFor(async () => (await ipc(client, "global-shortcut:is_registered", { shortcut: "V" })).value === true, "V to be registered");
    await recordPushToTalk(client);

    let xevId;
    await waitFor(async () => {
      xevId = (await display.x("xdotool", "search", "--onlyvisible", "--name", "typing-target")).stdout.trim().split("\n")[0];
      return Boolean(xevId);
    }, "the typing target");
    await waitFor(async () => {
      await display.x("xdotool", "windowactivate", "--sync", xevId);
      return (await display.x("xdotool", "getactivewindow")).stdout.trim() === xevId;
    }, "the typing target to take the focus");
    await waitFor(async () => (await evaluate(client, "document.hasFocus()")) === false, "the page to lose the focus");
    await display.x("xdotool", "type", "--delay", "30", "vova has five vowels");
    await waitFor(() => typedVs() === 4, "every v to reach the other program");
    await waitFor(async () => (await evaluate(client, "window.__shortcuts.length")) === 8, "the page to hear the presses");
    assert.deepEqual(await evaluate(client, "window.__shortcuts"), Array(4).fill(["V Pressed", "V Released"]).flat());

    // Now into the program's own composer.
    await evaluate(
      client,
      `[...document.querySelectorAll(".guild-icon")].find((icon) => icon.title === "Рация").click(); true`,
    );
    await waitFor(async () => evaluate(client, `document.querySelector(".ch-row") !== null`), "the channels");
    await evaluate(client, `[...document.querySelectorAll(".ch-row")].find((row) => row.textContent.includes("общий")).click(); true`);
    await waitFor(async () => evaluate(client, `document.querySelector(".composer textarea") !== null`), "the composer", 15_000);
    const programId = (await findProgramWindow(display)).id;
    await waitFor(async () => {
      // Asked again while it has not come: a busy window manager may drop the request.
      await display.x("xdotool", "windowactivate", "--sync", programId);
      return evaluate(client, "document.hasFocus()");
    }, "the page to take the focus");
    await evaluate(client, `document.querySelector(".composer textarea").focus(); true`);
    await display.x("xdotool", "type", "--delay", "30", "vova has five vowels");
    await waitFor(
      async () => (await evaluate(client, `document.querySelector(".composer textarea").value`)) === "vova has five vowels",
      "the whole text in the composer",
    );
    await savePageScreenshot(client, "ptt-key-types-in-composer");
  } finally {
    xev.kill();
    await close(running);
  }
});

test("a web link inside the page opens in the system browser and the page stays", async () => {
  const running = await openProgram();
  const { client } = running;
  try {
    const openedBefore = openedUrls().length;
    await evaluate(
      client,
      `(() => {
        const area = document.createElement("div");
        area.style.cssText = "position:fixed;left:200px;top:200px;z-index:1000;background:#222;padding:20px";
        area.innerHTML = '<a id="web" href="https://example.com/from-page?x=1"><b>ссылка</b></a> <span id="plain">текст</span>';
        document.body.appendChild(area);
      })()`,
    );
    await clickElement(client, "#plain");
    await clickElement(client, "#web b");
    await waitFor(() => openedUrls().length > openedBefore, "the system browser to be asked");
    await sleep(500);
    assert.deepEqual(openedUrls().slice(openedBefore), ["https://example.com/from-page?x=1"]);
    assert.equal(await evaluate(client, "location.href"), "vlm://app/index.html");
    assert.equal(await evaluate(client, "document.getElementById('web') !== null"), true);
  } finally {
    await close(running);
  }
});

test("a file dragged onto the window and dropped leaves the page where it was", async () => {
  const running = await openProgram();
  const { client } = running;
  try {
    const dropped = join(work, "dropped.txt");
    writeFileSync(dropped, "text");
    await evaluate(client, `window.__drops = []; window.addEventListener("drop", (event) => window.__drops.push(event.defaultPrevented)); true`);
    // A drag through the web engine's own input path, as the window hands it an X drag.
    const data = { items: [{ mimeType: "text/uri-list", data: `file://${dropped}` }], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await client.Input.dispatchDragEvent({ type, x: 640, y: 400, data });
    }
    await waitFor(async () => (await evaluate(client, "window.__drops.length")) === 1, "the drop to reach the page");
    assert.deepEqual(await evaluate(client, "window.__drops"), [true]);
    await sleep(500);
    assert.equal(await evaluate(client, "location.href"), "vlm://app/index.html");
  } finally {
    await close(running);
  }
});

test("a sign-in survives a stop by SIGTERM and a new start", async () => {
  const login = "desk" + Date.now().toString(36);
  await registerAccount(service.url, login);

  const folders = makeUserFolders();
  const first = await openProgram({ folders });
  try {
    const { client } = first;
    await waitFor(async () => evaluate(client, `document.querySelector("input[name=username]") !== null`), "the sign-in form");
    for (const [field, text] of [
      ["username", login],
      ["password", "secret-42"],
    ]) {
      await evaluate(client, `document.querySelector("input[name=${field}]").focus()`);
      await client.Input.insertText({ text });
    }
    // What this test is about is the stored sign-in, not the pointer: the form is submitted from
    // the page, which does not depend on where the window manager put the window under load.
    await evaluate(client, `document.querySelector("button[type=submit]").click()`);
    await waitFor(async () => evaluate(client, `document.querySelector(".guildbar") !== null`), "the main view", 15_000);
  } finally {
    assert.deepEqual(await close(first), { code: 0, signal: null });
  }

  const second = await launchProgram(display, { folders, env: programEnv });
  try {
    const client = await second.connect();
    await waitFor(async () => evaluate(client, `document.querySelector(".guildbar") !== null`), "the main view", 15_000);
    assert.equal(await evaluate(client, `document.querySelector(".auth") === null`), true);
    await client.close();
  } finally {
    await second.stop();
  }
});
