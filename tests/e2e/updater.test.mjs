// The update commands through the real program: a manifest and a signed Debian package served
// on 127.0.0.1, checked and installed from the page.
//
// The program verifies packages with the key it was built with. The release program
// (build/velmora) must refuse a package signed with a key made here; build/velmora-test-key,
// which scripts/test builds to trust build/test-keys/updater.pub, installs it. A stand-in for
// pkexec on the program's PATH records the command it was started with.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplay, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate, repoRoot } from "./lib/program.mjs";

const testKeyProgram = process.env.VELMORA_TEST_KEY_PROGRAM ?? join(repoRoot, "build/velmora-test-key");
const testSecretKey = process.env.VELMORA_TEST_SECRET_KEY ?? join(repoRoot, "build/test-keys/updater.key");
const work = mkdtempSync(join(tmpdir(), "velmora-e2e-updater-"));

function makePackage() {
  const root = join(work, "root");
  mkdirSync(join(root, "DEBIAN"), { recursive: true });
  writeFileSync(
    join(root, "DEBIAN/control"),
    "Package: velmora-e2e\nVersion: 0.7.0\nArchitecture: all\nMaintainer: Velmora developers <dev@velmora.local>\nDescription: test\n",
  );
  const file = join(work, "velmora-e2e.deb");
  execFileSync("dpkg-deb", ["--root-owner-group", "--build", root, file], { stdio: "ignore" });
  return file;
}

function sign(file, secretKey) {
  execFileSync("minisign", ["-S", "-s", secretKey, "-m", file, "-t", "version:0.7.0"], { stdio: "ignore" });
  return readFileSync(`${file}.minisig`).toString("base64");
}

function serveRelease(packageBytes, signature) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    const base = `http://127.0.0.1:${server.address().port}`;
    if (request.url === "/updates/latest.json") {
      response.setHeader("Content-Type", "application/json");
      response.end(
        JSON.stringify({
          version: "0.7.0",
          notes: "Новые комнаты",
          pub_date: "2026-05-01T12:00:00Z",
          platforms: { "linux-x86_64": { url: `${base}/files/velmora.deb`, signature } },
        }),
      );
    } else if (request.url === "/files/velmora.deb") {
      response.end(packageBytes);
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, requests })));
}

function invoke(client, name, args) {
  const call = `window.__VLM_IPC__.invoke(${JSON.stringify(name)}${args ? `, ${JSON.stringify(args)}` : ""})`;
  return evaluate(client, `${call}.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))`);
}

let display;
let release;
let packageFile;
before(async () => {
  display = await startDisplay();
  packageFile = makePackage();
  // Signed with the tests' key: the release program trusts only the project's own key.
  release = await serveRelease(readFileSync(packageFile), sign(packageFile, testSecretKey));
});
after(async () => {
  await display?.stop();
  release?.server.close();
});

function fakePkexec(name) {
  const fakeBin = join(work, name);
  mkdirSync(fakeBin, { recursive: true });
  const report = join(fakeBin, "pkexec-report");
  writeFileSync(join(fakeBin, "pkexec"), `#!/bin/sh\necho "$*" > '${report}.part'\ncp "$3" '${report}.deb'\nmv '${report}.part' '${report}'\n`);
  chmodSync(join(fakeBin, "pkexec"), 0o755);
  return { env: { PATH: `${fakeBin}:${process.env.PATH}` }, report };
}

const endpoint = () => `http://127.0.0.1:${release.server.address().port}/updates/latest.json`;

test("the release program finds the update but refuses a package signed by another key", async () => {
  const pkexec = fakePkexec("release-bin");
  const program = await launchProgram(display, { env: pkexec.env });
  try {
    const client = await program.connect();
    assert.deepEqual(await invoke(client, "check_update", { endpoint: "updates/latest.json" }), {
      ok: false,
      error: "bad url: Bad scheme",
    });
    const found = await invoke(client, "check_update", { endpoint: endpoint() });
    assert.deepEqual(found, { ok: true, value: { version: "0.7.0", notes: "Новые комнаты" } });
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

test("a program trusting the signing key installs the update and exits with code 0", async () => {
  const pkexec = fakePkexec("test-key-bin");
  const program = await launchProgram(display, { env: pkexec.env, program: testKeyProgram });
  try {
    const client = await program.connect();
    const found = await invoke(client, "check_update", { endpoint: endpoint() });
    assert.deepEqual(found, { ok: true, value: { version: "0.7.0", notes: "Новые комнаты" } });

    // The successful installation never answers: the program ends with exit code 0.
    // Started a moment later, so this evaluation answers before the program ends.
    await evaluate(client, "setTimeout(() => window.__VLM_IPC__.invoke('install_update'), 200); true");
    const exit = await program.exited;
    assert.deepEqual(exit, { code: 0, signal: null });
    await waitFor(() => existsSync(pkexec.report), "the installer's start", 10_000);
    const command = readFileSync(pkexec.report, "utf8").trim();
    assert.match(command, /^dpkg -i \/.+\.deb$/);
    assert.deepEqual(readFileSync(`${pkexec.report}.deb`), readFileSync(packageFile));
  } finally {
    await program.stop();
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
