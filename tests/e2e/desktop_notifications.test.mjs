// The page's notifications on the desktop, in the real program with its own session bus and a
// real notification service (dunst): a message while the window is hidden becomes a silent
// Notify call with the sender, the text (its markup escaped) and the program's icon; the service's default
// action brings the window back on that conversation; huge texts are cut; without a service the
// program goes on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, findProgramWindow, run, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate, registerAccount, reloadSignedIn, savePageScreenshot } from "./lib/program.mjs";
import { requestWindowClose, saveScreenScreenshot, windowState } from "./lib/desktop.mjs";
import { api, startDevService, waitForServiceState } from "./lib/webPage.mjs";

const work = mkdtempSync(join(tmpdir(), "velmora-e2e-notifications-"));
const serviceData = join(work, "service.json");
const HOSTILE = 'смотри <a href="http://evil.example/">сюда</a> <img src="file:///etc/passwd"> & <b>жирно</b>';

let display;
let bus;
let monitor;
let service;
let program;
let client;
let window;
let guild;
let bobToken;
const started = [];

/** Starts a child in its own process group, so that stopping it takes its helpers too. */
function startGroup(command, args, env) {
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  started.push(child);
  return { child, output: () => output };
}

function stopGroup(handle) {
  try {
    process.kill(-handle.child.pid, "SIGTERM");
  } catch {
    // already ended
  }
}

/**
 * The Notify calls dbus-monitor has printed whole so far, each as its text. A call counts once its
 * last argument, the timeout (the one int32 at the top level), is there: on a busy machine the
 * monitor's output arrives in pieces, and a call read half-printed lacked its hints.
 */
const notifyCalls = () =>
  monitor
    .output()
    .split(/\n(?=method call)/)
    .filter((call) => call.includes("member=Notify") && /\n {3}int32 -?\d+(\n|$)/.test(call));

const busEnv = () => ({ ...display.env, DBUS_SESSION_BUS_ADDRESS: bus.address });

async function sendAsBob(content) {
  const channel = guild.channels.find((c) => c.kind === "text");
  await api(service.url, bobToken, "POST", `/channels/${channel.id}/messages`, { content });
  return channel;
}

before(async () => {
  display = await startDisplay({ windowManager: true, tray: true });
  // A session bus of the test's own, alive as long as the command under it.
  const session = startGroup("dbus-run-session", ["--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 600'], display.env);
  const address = () => /^unix:\S+$/m.exec(session.output())?.[0];
  await waitFor(() => address() !== undefined, "the session bus");
  bus = { ...session, address: address() };
  monitor = startGroup("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications'"], busEnv());
  await waitFor(() => monitor.output().includes("NameAcquired") || monitor.output().length > 0, "dbus-monitor");

  service = await startDevService({ dataFile: serviceData });
  const aliceToken = await registerAccount(service.url, "alice");
  bobToken = await registerAccount(service.url, "bob");
  await api(service.url, bobToken, "PATCH", "/me", { display_name: "Боб" });
  await api(service.url, aliceToken, "POST", "/guilds", { name: "Дом" });
  const guildId = (await waitForServiceState(serviceData, (state) => Object.values(state.guilds)[0], "the guild")).id;
  await api(service.url, aliceToken, "POST", `/guilds/${guildId}/channels`, { name: "общий", kind: "text" });
  guild = await waitForServiceState(serviceData, (state) => state.guilds[guildId].channels.length > 0 && state.guilds[guildId], "the channel");
  await api(service.url, bobToken, "POST", "/invites/" + guild.invite_code);

  program = await launchProgram(display, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  client = await program.connect();
  await reloadSignedIn(client, service.url, aliceToken);
  await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window");
});

after(async () => {
  await client?.close();
  await program?.stop();
  for (const child of started.reverse()) stopGroup({ child });
  await service?.stop();
  await display?.stop();
});

test("a page that starts signed in has the notification permission", async () => {
  await waitFor(async () => (await evaluate(client, "Notification.permission")) === "granted", "the permission");
});

test("with no notification service on the bus the program keeps working", async () => {
  await requestWindowClose(display, window.id);
  await waitFor(async () => (await windowState(display, window.id)) === "withdrawn", "the window hidden");
  await sendAsBob("без службы уведомлений");
  await waitFor(() => notifyCalls().length === 1, "the Notify call");
  // The call found no one; the page still takes the next message.
  await sleep(500);
  assert.equal(program.process.exitCode, null);
  assert.equal(await evaluate(client, "Notification.permission"), "granted");
  assert.equal(await evaluate(client, "1 + 1"), 2);
  assert.doesNotMatch(program.output(), /QSystemTrayIcon::setVisible: No Icon set/);
});

test("a message while the window is hidden shows on the desktop; its action opens the conversation", async () => {
  const dunstConfig = join(work, "dunstrc");
  writeFileSync(dunstConfig, "[global]\n    markup = full\n");
  const dunst = startGroup("dunst", ["-config", dunstConfig], busEnv());
  await waitFor(async () => (await run("dunstctl", ["is-paused"], busEnv())).code === 0, "dunst on the bus").catch((error) => {
    throw new Error(error.message + ": " + dunst.output());
  });

  const before = notifyCalls().length;
  const channel = await sendAsBob(HOSTILE);
  await waitFor(() => notifyCalls().length > before, "the Notify call");
  const call = notifyCalls().at(-1);
  assert.match(call, /string "Боб · #/);
  assert.ok(call.includes(`#${channel.name}`), call);
  // The body reaches the service as text: its markup is escaped, so no link or picture appears.
  assert.ok(call.includes('string "смотри &lt;a href=&quot;http://evil.example/&quot;&gt;сюда&lt;/a&gt; &lt;img'), call);
  assert.doesNotMatch(call, /<a href|<img/);
  assert.match(call, /string "image-data"/);
  assert.match(call, /string "default"/);
  // The page's own "message" sound is the only one: the service is asked to play none.
  assert.match(call, /string "suppress-sound"\s+variant\s+boolean true/);
  await waitFor(async () => (await displayedCount()) === 1, "the shown notification");
  await saveScreenScreenshot(display, "desktop-notification");

  // The page was on the home screen; the action brings the window back on the channel.
  await evaluate(client, `window.__closedNotification = false; true`);
  // Now and then the service lets an action asked for right after the notification appeared go
  // unheeded, sending no ActionInvoked at all (twice in 34 runs on a busy machine): as a person
  // would, the test clicks again while none has come.
  const invocations = () => monitor.output().split(/\n(?=signal|method)/).filter((m) => m.includes("member=ActionInvoked")).length;
  const invokedBefore = invocations();
  await waitFor(async () => {
    if (invocations() === invokedBefore) {
      await run("dunstctl", ["action", "0"], busEnv());
      await sleep(1000);
    }
    return (await windowState(display, window.id)) === "normal";
  }, "the window shown again").catch((error) => {
    throw new Error(`${error.message}; ActionInvoked signals: ${invocations() - invokedBefore}`);
  });
  await waitFor(
    async () => (await evaluate(client, `document.querySelector(".main-header h3")?.textContent ?? ""`)) === channel.name,
    "the conversation open",
  );
  await savePageScreenshot(client, "desktop-notification-clicked");
  void dunst;
});

test("a notification closed on the desktop reports its close; one the page closes leaves the desktop", async () => {
  await evaluate(
    client,
    `window.__events = [];
     const first = new Notification("Первое", { body: "закроет служба" });
     first.onshow = () => window.__events.push("show");
     first.onclose = () => window.__events.push("close");
     first.onclick = () => window.__events.push("click");
     true`,
  );
  await waitFor(async () => (await evaluate(client, "window.__events.join()")) === "show", "the first shown");
  await waitFor(async () => (await displayedCount()) === 1, "the first on the screen");
  await run("dunstctl", ["close"], busEnv());
  await waitFor(async () => (await evaluate(client, "window.__events.join()")) === "show,close", "the close reported")

  await evaluate(client, `window.__second = new Notification("Второе", { body: "закроет страница" }); true`);
  await waitFor(async () => (await displayedCount()) === 1, "the second shown");
  await evaluate(client, "window.__second.close(); true");
  await waitFor(async () => (await displayedCount()) === 0, "the second gone");
  assert.ok(monitor.output().includes("member=CloseNotification"));
});

test("huge texts are cut on the desktop without splitting a character, and what is left is escaped", async () => {
  const before = notifyCalls().length;
  // A picture character takes two UTF-16 units: the body's cut falls between the two halves of one.
  await evaluate(client, `new Notification("Т".repeat(5000), { body: "<i>" + "😀".repeat(50000) }); true`);
  await waitFor(() => notifyCalls().length > before, "the Notify call");
  const call = notifyCalls().at(-1);
  assert.ok(call.includes(`string "${"Т".repeat(200)}…"`), "the title cut at 200 characters");
  assert.ok(call.includes(`string "&lt;i&gt;${"😀".repeat(298)}…"`), "the body cut before the split character, escaped");
  assert.equal(await evaluate(client, "1 + 1"), 2);
  await run("dunstctl", ["close-all"], busEnv());
});

async function displayedCount() {
  return Number((await run("dunstctl", ["count", "displayed"], busEnv())).stdout.trim());
}
