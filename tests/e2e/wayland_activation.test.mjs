// The window's focus in a Wayland session, where a window takes the focus only with a token the
// compositor handed out: a launcher gives one to the program's start, a second start lends its
// own to the running instance. sway is set up as desktops that guard the focus behave: a window
// appears on its own workspace while the user works on another one, and only an activation with
// a token the compositor knows brings the user to it. The program keeps the tokens out of its
// environment: what the C library holds there never changes while the program runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { waitFor } from "./lib/display.mjs";
import { launchProgram, makeUserFolders, processEnvironment, repoRoot } from "./lib/program.mjs";
import { liveEnvironment } from "./lib/liveEnvironment.mjs";
import { pngPixels } from "./lib/pngImage.mjs";
import { startStatusNotifierWatcher } from "./lib/statusNotifierWatcher.mjs";
import { temporaryFolder } from "./lib/temporaryFolder.mjs";
import { startWaylandSession } from "./lib/waylandSession.mjs";
import { CLOSES_TO_TRAY, coverPage, isCoveredPage, waitForCloseTitle } from "./lib/closeToTray.mjs";

const WAYLAND = { QT_QPA_PLATFORM: "wayland" };
const tokenTool = join(repoRoot, "build/tests/cpp/activation_token");
// Long enough for the compositor to have handled a request the program sent before it.
const SETTLE_MS = 1_000;

let session;
let tray;

before(async () => {
  // The recipe's output, every window on workspace 1, and an activation that moves the focus.
  const folder = temporaryFolder("velmora-sway-");
  chmodSync(folder, 0o755); // the compositor runs as another user
  const config = join(folder, "sway.conf");
  writeFileSync(
    config,
    "xwayland disable\ndefault_border none\noutput HEADLESS-1 resolution 1280x720 position 0 0 bg #d23c28 solid_color\n" +
      'assign [app_id=".*"] workspace 1\nfocus_on_window_activation focus\n',
  );
  session = await startWaylandSession({ swayConf: config });
  tray = await startStatusNotifierWatcher(session);
});

after(async () => {
  await tray?.stop();
  await session?.stop();
});

/** A token the compositor hands out, as a launcher asks for one before it starts a program. */
function launcherToken() {
  return execFileSync(tokenTool, { env: session.env, encoding: "utf8" }).trim();
}

let unknownTokens = 0;
/** A token the compositor never handed out. */
function unknownToken() {
  unknownTokens += 1;
  return `unknown-token-${unknownTokens}`;
}

/** The user goes to an empty workspace: the program's window, on workspace 1, loses the focus. */
async function workElsewhere(program) {
  assert.equal(session.run("swaymsg", "workspace", "2").code, 0);
  await waitFor(() => session.view(program.pid)?.focused !== true, "the window to lose the focus");
}

/** Waits until the program has asked the compositor to activate its window with `token`. */
function waitForActivation(program, token) {
  // The protocol's messages, which the program prints with WAYLAND_DEBUG=client.
  return waitFor(() => program.output().includes(`.activate("${token}", wl_surface@`), `the activation with ${token}`, 20_000);
}

/** Whether the window has the focus once the compositor has handled the activation. */
async function focusAfterActivation(program, token) {
  await waitForActivation(program, token);
  const focused = () => session.view(program.pid)?.focused === true;
  // Either way the answer is soon final: a focus that comes, comes at once.
  await waitFor(focused, "the focus", 5_000).catch(() => {});
  await sleep(SETTLE_MS);
  return focused();
}

/** Waits until the centre of the window on the output shows the covered page. */
async function waitForDrawnPage(program, picture) {
  await waitFor(() => {
    // sway 1.7 puts a focus that an activation moved on the screen only with its next change:
    // any command makes one, as the user's next key or move of the pointer would.
    session.run("swaymsg", "nop");
    const view = session.view(program.pid);
    if (view === null) return false;
    const pixels = pngPixels(readFileSync(session.saveOutputScreenshot(picture)));
    return isCoveredPage(pixels.at(view.rect.x + Math.floor(view.rect.width / 2), view.rect.y + Math.floor(view.rect.height / 2)));
  }, "the page to be drawn", 20_000);
}

async function startProgram(env = {}) {
  const program = await launchProgram({ env: session.env }, { folders: makeUserFolders(), env: { ...WAYLAND, WAYLAND_DEBUG: "client", ...env } });
  const client = await program.connect();
  await waitFor(() => session.view(program.pid) !== null, "the window", 20_000);
  return { program, client };
}

const firstStarts = [
  { given: "a token the compositor handed out", token: launcherToken, focused: true },
  { given: "a token the compositor does not know", token: unknownToken, focused: false },
];

for (const { given, token: makeToken, focused } of firstStarts) {
  test(`a start with ${given} ${focused ? "brings the user to" : "leaves the user away from"} its window, and the token leaves the environment`, async () => {
    assert.equal(session.run("swaymsg", "workspace", "2").code, 0);
    const token = makeToken();
    const { program, client } = await startProgram({ XDG_ACTIVATION_TOKEN: token });
    try {
      assert.equal(await focusAfterActivation(program, token), focused);
      assert.equal(processEnvironment(program.pid).XDG_ACTIVATION_TOKEN, token, "the start was given the token");
      // Taken out before any thread ran: nothing passes it on, and Qt never removes it later.
      assert.deepEqual(
        liveEnvironment(program.pid).entries.filter((entry) => entry.startsWith("XDG_ACTIVATION_TOKEN=")),
        [],
      );
    } finally {
      await client.close().catch(() => {});
      await program.stop();
    }
  });
}

const secondStarts = [
  { window: "shown on another workspace", leave: async () => {} },
  {
    window: "hidden in the tray",
    async leave(program) {
      assert.equal(session.run("swaymsg", `[pid=${program.pid}]`, "kill").code, 0);
      await waitFor(() => session.view(program.pid) === null, "the window to hide");
    },
  },
];

for (const { window, leave } of secondStarts) {
  test(`a second start lends its token to the running instance, whose window ${window} takes the focus with it; the environment never changes`, async () => {
    const { program, client } = await startProgram();
    try {
      await waitForCloseTitle(client, CLOSES_TO_TRAY);
      await coverPage(client);
      const environment = liveEnvironment(program.pid);

      for (const { token, focused } of [
        { token: unknownToken(), focused: false },
        { token: launcherToken(), focused: true },
      ]) {
        await leave(program);
        await workElsewhere(program);
        const second = await launchProgram({ env: session.env }, { folders: program.folders, env: { ...WAYLAND, XDG_ACTIVATION_TOKEN: token } });
        assert.deepEqual(await second.exited, { code: 0, signal: null });
        assert.equal(await focusAfterActivation(program, token), focused, `the focus after a second start with ${token}`);
        assert.notEqual(session.view(program.pid), null, "the window is back");
      }
      await waitForDrawnPage(program, `wayland-activation-${window.split(" ")[0]}`);

      // The array and every entry as they were after the start: no token was ever added.
      assert.deepEqual(liveEnvironment(program.pid), environment);
    } finally {
      await client.close().catch(() => {});
      await program.stop();
    }
  });
}
