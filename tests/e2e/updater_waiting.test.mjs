// An update's installer that does not return (a password prompt left open) while the real
// program waits for it: the page and the program stay usable, a second installation is refused,
// and quitting from the tray neither waits for the installer nor cuts it off: it runs to its
// end, and the package goes after it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplay, waitFor } from "./lib/display.mjs";
import { clickMenuItem, openTrayMenu } from "./lib/desktop.mjs";
import { evaluate, isRunning, launchProgram, makeUserFolders } from "./lib/program.mjs";
import { fakePkexec, invoke, makePackage, serveRelease, sign, testKeyProgram, testSecretKey } from "./lib/updateRelease.mjs";

const work = mkdtempSync(join(tmpdir(), "velmora-e2e-updater-waiting-"));

let display;
let release;
before(async () => {
  display = await startDisplay({ windowManager: true, tray: true });
  const packageFile = makePackage(work);
  release = await serveRelease(readFileSync(packageFile), sign(packageFile, testSecretKey));
});
after(async () => {
  await display?.stop();
  release?.server.close();
  rmSync(work, { recursive: true, force: true });
});

const packagesIn = (folder) => readdirSync(folder).filter((name) => /^velmora-update-.*\.deb$/.test(name));

test("quitting from the tray while the installer waits leaves it to finish, and the package goes after it", async () => {
  const gate = join(work, "gate");
  const pidFile = join(work, "installer-pid");
  // Waits until the test opens the gate, as a password prompt nobody answers would.
  const pkexec = fakePkexec(work, "waiting-bin", `echo $$ > '${pidFile}'\nwhile [ ! -e '${gate}' ]; do sleep 0.1; done\nexit 0`);
  const temp = mkdtempSync(join(work, "tmp-"));
  const folders = makeUserFolders();
  const env = { ...pkexec.env, TMPDIR: temp };
  const program = await launchProgram(display, { folders, env, program: testKeyProgram });
  let next;
  let installer;
  try {
    const client = await program.connect();
    assert.deepEqual(await invoke(client, "check_update", { endpoint: release.endpoint() }), {
      ok: true,
      value: { version: "0.7.0", notes: "Новые комнаты" },
    });
    await evaluate(client, `window.__install = window.__VLM_IPC__.invoke("install_update").then(() => "answered", String); true`);
    await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, "utf8").trim() !== "", "the installer to start");
    installer = Number(readFileSync(pidFile, "utf8"));

    // While it waits the page goes on and the other commands answer; a second installation
    // is refused rather than run beside the first.
    assert.equal(await evaluate(client, "1 + 1"), 2);
    assert.equal(await evaluate(client, `window.__VLM_IPC__.invoke("app:version")`), "0.6.1");
    assert.deepEqual(await invoke(client, "install_update"), { ok: false, error: "Обновление уже устанавливается" });
    assert.equal(await evaluate(client, `Promise.race([window.__install, new Promise((r) => setTimeout(() => r("waiting"), 300))])`), "waiting");
    assert.equal(packagesIn(temp).length, 1, "the package stays while the installer has it");
    const stored = `before quitting ${Date.now()}`;
    await evaluate(client, `localStorage.setItem("vlm.e2e-quit", ${JSON.stringify(stored)}); true`);
    await client.close();

    // Quitting does not wait for the installer.
    const menu = await openTrayMenu(display);
    await clickMenuItem(display, menu, 1, 2);
    const timer = setTimeout(() => program.process.kill("SIGKILL"), 15_000);
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    clearTimeout(timer);

    // Nor does it cut the installer off: it still runs, with its package.
    assert.ok(isRunning(installer), "the installer ended with the program");
    assert.equal(packagesIn(temp).length, 1);

    // The next start is the running instance (nothing of the installer holds the program's
    // lock), and the page has what it stored before the quit.
    next = await launchProgram(display, { folders, env, program: testKeyProgram });
    const nextClient = await next.connect();
    assert.equal(await evaluate(nextClient, `localStorage.getItem("vlm.e2e-quit")`), stored);
    await nextClient.close();

    // Once the installer is done, its package goes too; nothing restarts a program the user quit.
    writeFileSync(gate, "");
    await waitFor(() => !isRunning(installer), "the installer to end");
    await waitFor(() => packagesIn(temp).length === 0, "the package to be removed");
    assert.equal(next.process.exitCode, null);
  } finally {
    await program.stop();
    await next?.stop();
    if (installer && isRunning(installer)) process.kill(installer, "SIGKILL");
    rmSync(folders.root, { recursive: true, force: true });
  }
});
