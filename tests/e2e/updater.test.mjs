// The update commands through the real program: a manifest and a signed Debian package served
// on 127.0.0.1, checked and installed from the page.
//
// The program verifies packages with the key it was built with. By default this test makes a
// fresh key, so the installation must be refused as signed by another key. To follow the
// installation to its end, build the program with a test key and name its secret half:
//   minisign -G -W -p /tmp/velmora-e2e.pub -s /tmp/velmora-e2e.key
//   cmake -S . -B build-updater -G Ninja -DVELMORA_WEB_DIST=$PWD/build/web-dist \
//         -DVELMORA_UPDATER_PUBKEY=$(base64 -w0 /tmp/velmora-e2e.pub) && cmake --build build-updater
//   VELMORA_PROGRAM=build-updater/velmora VELMORA_E2E_UPDATER_SECRET_KEY=/tmp/velmora-e2e.key \
//     node --test tests/e2e/updater.test.mjs
// A stand-in for pkexec on the program's PATH then records the command it was started with.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplay, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate } from "./lib/program.mjs";

const secretKeyForBuild = process.env.VELMORA_E2E_UPDATER_SECRET_KEY;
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

function sign(file) {
  let secretKey = secretKeyForBuild;
  if (!secretKey) {
    secretKey = join(work, "fresh.key");
    execFileSync("minisign", ["-G", "-W", "-p", join(work, "fresh.pub"), "-s", secretKey], { stdio: "ignore" });
  }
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
  release = await serveRelease(readFileSync(packageFile), sign(packageFile));
});
after(async () => {
  await display?.stop();
  release?.server.close();
});

test("check_update finds the release and install_update verifies its package", async (t) => {
  const fakeBin = join(work, "bin");
  mkdirSync(fakeBin, { recursive: true });
  const report = join(work, "pkexec-report");
  writeFileSync(join(fakeBin, "pkexec"), `#!/bin/sh\necho "$*" > '${report}.part'\ncp "$3" '${report}.deb'\nmv '${report}.part' '${report}'\n`);
  chmodSync(join(fakeBin, "pkexec"), 0o755);

  const program = await launchProgram(display, { env: { PATH: `${fakeBin}:${process.env.PATH}` } });
  try {
    const client = await program.connect();
    if ((await evaluate(client, "typeof window.__VLM_IPC__")) !== "object") {
      t.skip("the page has no command bridge");
      return;
    }
    const endpoint = `http://127.0.0.1:${release.server.address().port}/updates/latest.json`;
    const bad = await invoke(client, "check_update", { endpoint: "updates/latest.json" });
    if (!bad.ok && bad.error === "Command check_update not found") {
      t.skip("check_update is not wired into the command bridge");
      return;
    }
    assert.deepEqual(bad, { ok: false, error: "bad url: Bad scheme" });

    const found = await invoke(client, "check_update", { endpoint });
    assert.deepEqual(found, { ok: true, value: { version: "0.7.0", notes: "Новые комнаты" } });

    if (!secretKeyForBuild) {
      const refused = await invoke(client, "install_update");
      assert.deepEqual(refused, {
        ok: false,
        error: "The signature was created with a different key than the one provided",
      });
      assert.ok(release.requests.includes("/files/velmora.deb"));
      assert.equal(existsSync(report), false, "nothing was started");
      // The update was used up by the failed attempt.
      assert.deepEqual(await invoke(client, "install_update"), { ok: false, error: "Нет обновления" });
      assert.equal(program.process.exitCode, null, "the program keeps running");
      await client.close();
      return;
    }

    // The successful installation never answers: the program ends with exit code 0.
    await evaluate(client, "window.__VLM_IPC__.invoke('install_update'); true");
    const exit = await program.exited;
    assert.deepEqual(exit, { code: 0, signal: null });
    await waitFor(() => existsSync(report), "the installer's start", 10_000);
    const command = readFileSync(report, "utf8").trim();
    assert.match(command, /^dpkg -i \/.+\.deb$/);
    assert.deepEqual(readFileSync(`${report}.deb`), readFileSync(packageFile));
  } finally {
    await program.stop();
  }
});
