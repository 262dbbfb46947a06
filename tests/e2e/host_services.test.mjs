// The page's host services in the real program: link clicks handed to the system browser, the
// URL opener, global shortcuts, the application version and the window operations, as the X
// server and a recording browser see them.
//
// The calls go through the page's transport, `window.__VLM_IPC__`: `invoke(name, args)` gives a
// Promise of the answer, `listen(event, handler)` a Promise of the function that stops listening.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, findProgramWindow, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate, makeUserFolders } from "./lib/program.mjs";

const folders = makeUserFolders();
// A browser that only writes down what it was asked to open. xdg-open hands URLs to $BROWSER when
// no desktop environment runs and no handler is configured, so the desktop path stays real.
const openedLog = join(folders.root, "opened.txt");
const browser = join(folders.root, "browser");
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openedLog}'\n`);
chmodSync(browser, 0o755);
const emptyXdgDirs = join(folders.root, "xdg-empty");
mkdirSync(emptyXdgDirs);

// With a tray host, which keeps a closed window for the tray.
const display = await startDisplay({ windowManager: true, tray: true });
const program = await launchProgram(display, {
  folders,
  env: {
    BROWSER: browser,
    XDG_CURRENT_DESKTOP: "",
    DESKTOP_SESSION: "",
    XDG_CONFIG_HOME: join(folders.root, "config"),
    XDG_CONFIG_DIRS: emptyXdgDirs,
    XDG_DATA_DIRS: emptyXdgDirs,
  },
});
const client = await program.connect();

after(async () => {
  await client.close();
  await program.stop();
  await display.stop();
});

const openedUrls = () => (existsSync(openedLog) ? readFileSync(openedLog, "utf8").split("\n").filter(Boolean) : []);

/** Calls a host operation from the page: { ok, value } with the answer or the rejection. */
function invoke(name, args = {}) {
  return evaluate(
    client,
    `window.__VLM_IPC__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
       .then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: String(error) }))`,
  );
}

/** Starts collecting a host event in the page, under window.__heard[event]. */
async function collect(event) {
  await evaluate(
    client,
    `(window.__heard ??= {}, window.__heard[${JSON.stringify(event)}] = [],
      window.__VLM_IPC__.listen(${JSON.stringify(event)}, (message) => {
        window.__heard[${JSON.stringify(event)}].push(message && "payload" in message ? message.payload : message);
      }).then(() => true))`,
  );
  return () => evaluate(client, `window.__heard[${JSON.stringify(event)}]`);
}

/** _NET_WM_STATE of the program's window as the window manager set it. */
async function windowState(id) {
  const { stdout } = await display.x("xprop", "-id", id, "_NET_WM_STATE");
  return stdout;
}

test("link clicks go to the system browser only for new-window links and with Ctrl or Shift", async () => {
  const openedBefore = openedUrls().length;
  await evaluate(
    client,
    // The page itself opens every web link in the system browser from a listener on its
    // document. Links inside a shadow root are hidden from that listener (the click's target is
    // retargeted to the shadow host there), while the host's script follows the composed path;
    // so these cases reach the host's script alone.
    `(() => {
      const holder = document.createElement("div");
      const area = holder.attachShadow({ mode: "open" });
      area.innerHTML = \`
        <a id="blank-https" href="https://example.com/a?b=1" target="_blank">a</a>
        <a id="blank-http" href="http://127.0.0.1:9/x" target="_BLANK">a</a>
        <a id="blank-mailto" href="mailto:someone@example.com" target="_blank">a</a>
        <a id="blank-tel" href="tel:+79991234567" target="_blank">a</a>
        <a id="blank-file" href="file:///etc/passwd" target="_blank">a</a>
        <a id="blank-javascript" href="javascript:void(0)" target="_blank">a</a>
        <a id="blank-relative" href="/other" target="_blank">a</a>
        <a id="blank-nested" href="https://example.com/nested" target="_blank"><span id="inner">a</span></a>
        <a id="blank-handled" href="https://example.com/handled" target="_blank">a</a>
        <a id="plain-https" href="https://example.com/plain">a</a>
        <a id="self-https" href="https://example.com/self" target="_self">a</a>
        <span id="no-link">a</span>\`;
      document.body.appendChild(holder);
      area.getElementById("blank-handled").addEventListener("click", (event) => event.preventDefault());
      // Runs after the link script (added later, same phase): keeps the page from navigating.
      const stopNavigation = (event) => event.preventDefault();
      window.addEventListener("click", stopNavigation);

      const click = (id, init = {}) =>
        area.getElementById(id).dispatchEvent(
          new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, button: 0, ...init }));
      click("blank-https");
      click("blank-http");
      click("blank-mailto");
      click("blank-tel");
      click("blank-file");
      click("blank-javascript");
      click("blank-relative");
      click("inner");
      click("blank-handled");
      click("blank-https", { metaKey: true });
      click("blank-https", { altKey: true });
      click("blank-https", { button: 1 });
      click("plain-https");
      click("plain-https", { ctrlKey: true });
      click("plain-https", { shiftKey: true });
      click("blank-file", { ctrlKey: true });
      click("no-link", { ctrlKey: true });
      const base = document.createElement("base");
      base.target = "_blank";
      document.head.appendChild(base);
      click("plain-https");
      click("self-https");
      base.remove();

      window.removeEventListener("click", stopNavigation);
      holder.remove();
    })()`,
  );
  const expected = [
    "https://example.com/a?b=1",
    "http://127.0.0.1:9/x",
    "mailto:someone@example.com",
    "tel:+79991234567",
    "https://example.com/nested",
    "https://example.com/plain", // with Ctrl
    "https://example.com/plain", // with Shift
    "https://example.com/plain", // under a base target of "_blank"
    "https://example.com/self", // the base target wins over the link's own
  ];
  await waitFor(() => openedUrls().length - openedBefore >= expected.length, "the browser to be started for each opened link");
  await sleep(500); // nothing else may follow
  // Each opening is a process of its own, so they may finish in any order.
  assert.deepEqual(openedUrls().slice(openedBefore).sort(), [...expected].sort());
});

test("the page opens web, mail and phone links in the system browser, never a file", async () => {
  const openedBefore = openedUrls().length;
  for (const url of ["https://example.com/opened", "mailto:someone@example.com", "tel:+79991234567"]) {
    const answer = await invoke("opener:open_url", { url });
    assert.equal(answer.ok, true, `${url}: ${answer.value}`);
  }
  await waitFor(() => openedUrls().length - openedBefore >= 3, "the browser to be started three times");

  const refused = await invoke("opener:open_url", { url: "file:///etc/passwd" });
  assert.equal(refused.ok, false);

  // A real click on a new-window link goes the same way.
  await evaluate(
    client,
    `(() => {
      const link = document.createElement("a");
      link.href = "https://example.com/clicked";
      link.target = "_blank";
      link.textContent = "link";
      document.body.appendChild(link);
      link.click();
      link.remove();
    })()`,
  );
  await waitFor(() => openedUrls().includes("https://example.com/clicked"), "the clicked link to open");
  await sleep(300);
  // Each opening is a process of its own, so they may finish in any order.
  assert.deepEqual(openedUrls().slice(openedBefore).sort(), [
    "https://example.com/clicked",
    "https://example.com/opened",
    "mailto:someone@example.com",
    "tel:+79991234567",
  ]);
});

test("the application version is the configured one", async () => {
  assert.deepEqual(await invoke("app:version"), { ok: true, value: "0.6.1" });
});

test("a global shortcut registered by the page reports its press and release", async () => {
  const heard = await collect("global-shortcut");
  assert.deepEqual(await invoke("global-shortcut:register", { shortcut: "V" }), { ok: true, value: null });
  assert.deepEqual(await invoke("global-shortcut:is_registered", { shortcut: "V" }), { ok: true, value: true });
  // Registering all at once is not offered; neither is a key no keyboard has.
  assert.equal((await invoke("global-shortcut:unregister_all")).ok, false);
  assert.equal((await invoke("global-shortcut:register", { shortcut: "Mouse4" })).ok, false);

  // Held long enough to auto-repeat: still one press and one release.
  await display.x("xdotool", "keydown", "v");
  await sleep(900);
  await display.x("xdotool", "keyup", "v");
  await waitFor(async () => (await heard()).length >= 2, "the shortcut's events");
  await sleep(200);
  assert.deepEqual(await heard(), [
    { shortcut: "V", state: "Pressed" },
    { shortcut: "V", state: "Released" },
  ]);

  assert.deepEqual(await invoke("global-shortcut:unregister", { shortcut: "V" }), { ok: true, value: null });
  assert.deepEqual(await invoke("global-shortcut:is_registered", { shortcut: "V" }), { ok: true, value: false });
  await display.x("xdotool", "key", "v");
  await sleep(300);
  assert.equal((await heard()).length, 2);
});

test("the window operations change the window as the window manager sees it", async () => {
  const window = await findProgramWindow(display);
  assert.ok(window, "the program's window is shown");
  const resized = await collect("window-resized");

  // Maximise and restore.
  assert.deepEqual(await invoke("window:is_maximized"), { ok: true, value: false });
  assert.equal((await invoke("window:toggle_maximize")).ok, true);
  await waitFor(async () => (await windowState(window.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), "maximised");
  await waitFor(async () => (await invoke("window:is_maximized")).value === true, "the page to see it maximised");
  await waitFor(async () => (await resized()).length > 0, "a resize event");
  assert.equal((await invoke("window:toggle_maximize")).ok, true);
  await waitFor(async () => !(await windowState(window.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), "restored");

  // Full screen on and off.
  assert.equal((await invoke("window:set_fullscreen", { fullscreen: true })).ok, true);
  await waitFor(async () => (await windowState(window.id)).includes("_NET_WM_STATE_FULLSCREEN"), "full screen");
  await waitFor(async () => {
    const now = await findProgramWindow(display);
    return now?.width === 1920 && now?.height === 1080;
  }, "the window to fill the screen");
  assert.equal((await invoke("window:set_fullscreen", { fullscreen: false })).ok, true);
  await waitFor(async () => !(await windowState(window.id)).includes("_NET_WM_STATE_FULLSCREEN"), "framed again");
  assert.equal((await invoke("window:set_fullscreen", {})).ok, false);

  // Minimise: hidden from the screen, still running.
  assert.equal((await invoke("window:minimize")).ok, true);
  await waitFor(async () => (await windowState(window.id)).includes("_NET_WM_STATE_HIDDEN") ||
    (await findProgramWindow(display)) === null, "minimised");
  await display.x("xdotool", "windowactivate", "--sync", window.id);
  await waitFor(async () => (await findProgramWindow(display)) !== null, "shown again");

  // Close is a request: with a tray the program hides its window and goes on running.
  assert.deepEqual(await invoke("app:tray_available"), { ok: true, value: true });
  assert.equal((await invoke("window:close")).ok, true);
  await waitFor(async () => (await findProgramWindow(display)) === null, "the window to be hidden");
  assert.equal(program.process.exitCode, null);
  assert.equal(await evaluate(client, "1 + 1"), 2);
});
