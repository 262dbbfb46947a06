// The window's close in a Wayland session (Qt on Wayland, sway): without a tray host the close
// ends the program with 0 and the close button says so; with one (the stand-in status-notifier
// watcher, as KDE Plasma or GNOME's tray extension offer) the close hides the window, and a second
// start, a click on the icon or its menu bring it back with its page drawn; a host that goes away
// or comes back while the program runs is followed. A minimise the desktop ignores (sway does) leaves the
// page drawing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { waitFor } from "./lib/display.mjs";
import { evaluate, launchProgram, makeUserFolders } from "./lib/program.mjs";
import { pngPixels } from "./lib/pngImage.mjs";
import { chooseTrayMenuItem, clickTrayIcon, startStatusNotifierWatcher } from "./lib/statusNotifierWatcher.mjs";
import { startWaylandSession } from "./lib/waylandSession.mjs";
import { CLOSES, CLOSES_TO_TRAY, COVER, OTHER_COVER, coverPage, isCoveredPage, waitForCloseTitle, waitForExit } from "./lib/closeToTray.mjs";

const WAYLAND = { QT_QPA_PLATFORM: "wayland" };

let session;

before(async () => {
  session = await startWaylandSession();
});

after(async () => {
  await session?.stop();
});

async function startProgram(folders, env = {}) {
  const program = await launchProgram({ env: session.env }, { folders, env: { ...WAYLAND, ...env } });
  const client = await program.connect();
  await waitFor(() => session.view(program.pid) !== null, "the window", 20_000);
  return { program, client };
}

/** Asks the compositor to close the program's window, as its close binding would. */
function requestClose(program) {
  assert.equal(session.run("swaymsg", `[pid=${program.pid}]`, "kill").code, 0);
}

/** Once the close button says so, a close request ends the program with 0. */
async function closeEndsProgram(program, client) {
  await waitForCloseTitle(client, CLOSES);
  requestClose(program);
  await client.close().catch(() => {});
  assert.deepEqual(await waitForExit(program), { code: 0, signal: null });
}

/** Waits until the window is shown and focused and its centre on the output is the page. */
async function waitForDrawnWindow(program, picture, colour = COVER) {
  await waitFor(() => session.view(program.pid)?.focused === true, "the window to come back focused", 20_000);
  await waitFor(() => {
    const view = session.view(program.pid);
    if (view === null) return false;
    const pixels = pngPixels(readFileSync(session.saveOutputScreenshot(picture)));
    return isCoveredPage(pixels.at(view.rect.x + Math.floor(view.rect.width / 2), view.rect.y + Math.floor(view.rect.height / 2)), colour);
  }, "the page to be drawn", 20_000);
}

test("without a tray host the close ends the program with 0", async () => {
  const { program, client } = await startProgram(makeUserFolders());
  try {
    await closeEndsProgram(program, client);
  } finally {
    await program.stop();
  }
});

test("with a tray host the close hides the window; a second start, the icon and its menu bring it back drawn, and the menu quits", async () => {
  const tray = await startStatusNotifierWatcher(session);
  const folders = makeUserFolders();
  // The protocol's messages show what the program asks of the compositor.
  const { program, client } = await startProgram(folders, { WAYLAND_DEBUG: "client" });
  try {
    await waitForCloseTitle(client, CLOSES_TO_TRAY);
    await waitFor(() => tray.items().length === 1, "the icon to register with the tray");
    const [icon] = tray.items();
    await coverPage(client);

    const comebacks = [
      {
        picture: "second-start",
        async bring() {
          // The desktop hands a start its activation token; the running instance asks for the
          // focus with it.
          const second = await launchProgram({ env: session.env }, { folders, env: { ...WAYLAND, XDG_ACTIVATION_TOKEN: "stand-in-token-42" } });
          assert.deepEqual(await second.exited, { code: 0, signal: null });
        },
        // The window asks for the focus once it has been drawn, so the request may follow the
        // drawn frame by a moment.
        check: () =>
          waitFor(
            () => /xdg_activation_v1@\d+\.activate\("stand-in-token-42", wl_surface@\d+\)/.test(program.output()),
            "the activation with the second start's token",
          ),
      },
      { picture: "icon-click", bring: () => clickTrayIcon(session, icon) },
      { picture: "menu-show", bring: () => chooseTrayMenuItem(session, icon, "Открыть Вельмору") },
    ];
    for (const { picture, bring, check } of comebacks) {
      requestClose(program);
      await waitFor(() => session.view(program.pid) === null, `the window to hide before ${picture}`);
      assert.equal(program.process.exitCode, null, "the program still runs");
      await bring();
      await waitForDrawnWindow(program, `wayland-tray-${picture}`);
      await check?.();
    }

    chooseTrayMenuItem(session, icon, "Выйти");
    assert.deepEqual(await waitForExit(program), { code: 0, signal: null });
  } finally {
    await client.close().catch(() => {});
    await program.stop();
    await tray.stop();
  }
});

const goneCases = [
  { how: "the host unregisters", leave: (tray) => tray.setHostRegistered(false), back: (tray) => tray.setHostRegistered(true) },
  { how: "the watcher leaves the bus", leave: (tray) => tray.stop(), back: () => startStatusNotifierWatcher(session) },
];

for (const { how, leave, back } of goneCases) {
  test(`a tray host that goes away while the program runs (${how}) and comes back`, async () => {
    let tray = await startStatusNotifierWatcher(session);
    const { program, client } = await startProgram(makeUserFolders());
    try {
      await waitForCloseTitle(client, CLOSES_TO_TRAY);
      await leave(tray);
      await waitForCloseTitle(client, CLOSES);

      tray = (await back(tray)) ?? tray;
      await waitForCloseTitle(client, CLOSES_TO_TRAY);
      // The icon is in the tray again, so a hidden window can come back from it.
      await waitFor(() => tray.items().length === 1, "the icon to register with the tray again");

      await leave(tray);
      await closeEndsProgram(program, client);
    } finally {
      await program.stop();
      await tray.stop();
    }
  });
}

test("a minimise the desktop ignores leaves the page drawing, also after a second start", async () => {
  const folders = makeUserFolders();
  const { program, client } = await startProgram(folders);
  try {
    await coverPage(client);
    await waitForDrawnWindow(program, "wayland-minimise-before");
    assert.equal(await evaluate(client, `(() => { document.querySelector('.tb-btn[title="Свернуть"]').click(); return true; })()`), true);
    // The host answers in order: once this answer is back, the minimise has been handled.
    await evaluate(client, `window.__VLM_IPC__.invoke("window:is_maximized")`);
    // The page goes on painting what changes in it.
    await coverPage(client, OTHER_COVER);
    await waitForDrawnWindow(program, "wayland-minimise-ignored", OTHER_COVER);
    assert.equal(await evaluate(client, "document.visibilityState"), "visible");

    const second = await launchProgram({ env: session.env }, { folders, env: WAYLAND });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await coverPage(client);
    await waitForDrawnWindow(program, "wayland-minimise-second-start");
  } finally {
    await client.close().catch(() => {});
    await program.stop();
  }
});
