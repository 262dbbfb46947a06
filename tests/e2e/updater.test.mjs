// The update commands through the real program: a manifest and a signed Debian package served
// on 127.0.0.1, checked and installed from the page.
//
// The program verifies packages with the key it was built with. The release program
// (build/velmora) must refuse a package signed with a key made here; build/velmora-test-key,
// which scripts/test builds to trust build/test-keys/updater.pub, installs it. A stand-in for
// pkexec on the program's PATH records the command it was started with and ends as the test
// tells it: 126 when the password prompt was dismissed, 1 when dpkg refused, 0 when installed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findProgramWindow, startDisplay, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate, makeUserFolders, programProcesses, stopProcess } from "./lib/program.mjs";
import { fakePkexec, invoke, makePackage, serveRelease, sign, testKeyProgram, testSecretKey } from "./lib/updateRelease.mjs";

const work = mkdtempSync(join(tmpdir(), "velmora-e2e-updater-"));

let display;
let release;
let packageFile;
before(async () => {
  display = await startDisplay();
  packageFile = makePackage(work);
  // Signed with the tests' key: the release program trusts only the project's own key.
  release = await serveRelease(readFileSync(packageFile), sign(packageFile, testSecretKey));
});
after(async () => {
  await display?.stop();
  release?.server.close();
  rmSync(work, { recursive: true, force: true });
});

const endpoint = () => release.endpoint();
const offer = { ok: true, value: { version: "0.7.0", notes: "Новые комнаты" } };

/** A folder of its own for the program's temporary files: where the package is written. */
function temporaryFolder(name) {
  return mkdtempSync(join(work, `${name}-tmp-`));
}

/** The update packages left in a temporary folder. */
const packagesIn = (folder) => readdirSync(folder).filter((name) => /^velmora-update-.*\.deb$/.test(name));

test("the release program finds the update but refuses a package signed by another key", async () => {
  const pkexec = fakePkexec(work, "release-bin");
  const program = await launchProgram(display, { env: pkexec.env });
  try {
    const client = await program.connect();
    assert.deepEqual(await invoke(client, "check_update", { endpoint: "updates/latest.json" }), {
      ok: false,
      error: "bad url: Bad scheme",
    });
    const found = await invoke(client, "check_update", { endpoint: endpoint() });
    assert.deepEqual(found, offer);
    // The keys of the answer keep their order.
    assert.equal(await evaluate(client, `window.__VLM_IPC__.invoke("check_update", ${JSON.stringify({ endpoint: endpoint() })}).then((v) => Object.keys(v).join())`), "version,notes");

    const refused = await invoke(client, "install_update");
    assert.deepEqual(refused, {
      ok: false,
      error: "The signature was created with a different key than the one provided",
    });
    assert.ok(release.requests.includes("/files/velmora.deb"));
    assert.equal(existsSync(pkexec.report), false, "nothing was started");
    // The update was used up by the failed attempt.
    assert.deepEqual(await invoke(client, "install_update"), { ok: false, error: "Нет обновления" });
    assert.equal(program.process.exitCode, null, "the program keeps running");
    await client.close();
  } finally {
    await program.stop();
  }
});

test("an installation that is cancelled or that dpkg refuses is answered; the program goes on and keeps no package", async () => {
  const cases = [
    {
      status: 126,
      stderr: "Error executing command as another user: Request dismissed",
      error: "Установка отменена",
    },
    {
      status: 1,
      stderr: "dpkg: error processing archive $3 (--install):\n package architecture (arm64) does not match system (amd64)",
      error: /^Установщик завершился с кодом 1: dpkg: error processing archive \/.+\/velmora-update-\w+\.deb \(--install\): package architecture \(arm64\) does not match system \(amd64\)$/,
    },
  ];
  const statusFile = join(work, "installer-status");
  const messageFile = join(work, "installer-message");
  const pkexec = fakePkexec(work, "failing-bin", `printf "$(cat '${messageFile}')\\n" "$3" >&2\nexit "$(cat '${statusFile}')"`);
  const temp = temporaryFolder("failing");
  const program = await launchProgram(display, { env: { ...pkexec.env, TMPDIR: temp }, program: testKeyProgram });
  try {
    const client = await program.connect();
    for (const { status, stderr, error } of cases) {
      writeFileSync(statusFile, String(status));
      writeFileSync(messageFile, stderr.replace("$3", "%s"));
      rmSync(pkexec.report, { force: true });
      assert.deepEqual(await invoke(client, "check_update", { endpoint: endpoint() }), offer);
      const answer = await invoke(client, "install_update");
      assert.equal(answer.ok, false, `exit ${status}`);
      if (typeof error === "string") assert.equal(answer.error, error);
      else assert.match(answer.error, error);

      // The installer got the verified package, and it is gone now.
      assert.match(readFileSync(pkexec.report, "utf8").trim(), /^dpkg -i \/.+\/velmora-update-\w+\.deb$/);
      assert.deepEqual(readFileSync(`${pkexec.report}.deb`), readFileSync(packageFile));
      assert.deepEqual(packagesIn(temp), [], `exit ${status}: a package was left`);
      assert.equal(program.process.exitCode, null, "the program keeps running");
      assert.equal(await evaluate(client, `window.__VLM_IPC__.invoke("app:version")`), "0.6.1");
      // The update was used up by the failed attempt.
      assert.deepEqual(await invoke(client, "install_update"), { ok: false, error: "Нет обновления" });
    }
    await client.close();
  } finally {
    await program.stop();
    rmSync(program.folders.root, { recursive: true, force: true });
  }
});

test("an installation that succeeds brings the program back where it stood, on its page with what it stored", async () => {
  const pkexec = fakePkexec(work, "succeeding-bin", "exit 0");
  const temp = temporaryFolder("succeeding");
  const folders = makeUserFolders();
  const program = await launchProgram(display, { folders, env: { ...pkexec.env, TMPDIR: temp }, program: testKeyProgram });
  let successor;
  try {
    const client = await program.connect();
    let window;
    await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window");
    await display.x("xdotool", "windowmove", window.id, "100", "120");
    await waitFor(async () => {
      const moved = await findProgramWindow(display);
      return moved?.x === 100 && moved?.y === 120;
    }, "the window moved");
    assert.deepEqual(await invoke(client, "check_update", { endpoint: endpoint() }), offer);

    // Written a moment before the installation starts, as a setting changed on the way to the
    // update button would be. The call is started a moment later, so that this evaluation
    // answers before the program ends; the call itself is never answered.
    const stored = `before the update ${Date.now()}`;
    await evaluate(
      client,
      `localStorage.setItem("vlm.e2e-update", ${JSON.stringify(stored)});
       setTimeout(() => window.__VLM_IPC__.invoke("install_update"), 0);
       true`,
    );
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    await client.close().catch(() => {});
    assert.match(readFileSync(pkexec.report, "utf8").trim(), /^dpkg -i \/.+\.deb$/);
    assert.deepEqual(readFileSync(`${pkexec.report}.deb`), readFileSync(packageFile));
    assert.deepEqual(packagesIn(temp), [], "the package was left");

    // The program comes back by itself, a new process on the same page.
    const again = await program.connect();
    await waitFor(() => programProcesses(testKeyProgram, folders.runtimeDir).length === 1, "the new process");
    [successor] = programProcesses(testKeyProgram, folders.runtimeDir);
    assert.notEqual(successor, program.pid);
    assert.equal(await evaluate(again, `localStorage.getItem("vlm.e2e-update")`), stored);
    let placed;
    await waitFor(async () => (placed = await findProgramWindow(display)) !== null, "the new window");
    assert.deepEqual([placed.x, placed.y, placed.width, placed.height], [100, 120, 1280, 800]);

    // It holds the single-instance lock: a start now hands over to it and ends.
    const second = await launchProgram(display, { folders, program: testKeyProgram });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.equal(programProcesses(testKeyProgram, folders.runtimeDir).length, 1);
    await again.close();
  } finally {
    await program.stop();
    if (successor) await stopProcess(successor);
    rmSync(folders.root, { recursive: true, force: true });
  }
});

test("a manifest server that never answers holds only its own call, and quitting does not wait for it", { timeout: 60_000 }, async () => {
  // Accepts connections and never says a word.
  const silent = createServer(() => {});
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  const program = await launchProgram(display);
  try {
    const client = await program.connect();
    const endpoint = `http://127.0.0.1:${silent.address().port}/updates/latest.json`;
    // More pending checks than the host has threads for blocking work.
    await evaluate(
      client,
      `window.__pendingChecks = Array.from({ length: 12 }, () =>
         window.__VLM_IPC__.invoke("check_update", { endpoint: ${JSON.stringify(endpoint)} }).then(() => "answered", () => "refused"));
       true`,
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    // Other commands still answer while those wait.
    const sources = await evaluate(client, `window.__VLM_IPC__.invoke("share_sources").then((list) => list.length)`);
    assert.ok(sources >= 1);
    assert.equal(await evaluate(client, `window.__VLM_IPC__.invoke("app:version")`), "0.6.1");
    await client.close();

    const started = Date.now();
    const exit = await program.stop();
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.ok(Date.now() - started < 5000, `the program took ${Date.now() - started} ms to end`);
  } finally {
    await program.stop();
    silent.closeAllConnections?.();
    silent.close();
  }
});
