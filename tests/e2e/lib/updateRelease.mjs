// A release of the program for the update tests: a small real Debian package signed with
// minisign, served with its manifest on 127.0.0.1, and a stand-in for pkexec that the program
// finds on its PATH.
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { evaluate, repoRoot } from "./program.mjs";

/** The program that trusts the tests' key (scripts/test builds it), and that key's secret half. */
export const testKeyProgram = process.env.VELMORA_TEST_KEY_PROGRAM ?? join(repoRoot, "build/velmora-test-key");
export const testSecretKey = process.env.VELMORA_TEST_SECRET_KEY ?? join(repoRoot, "build/test-keys/updater.key");

/** Builds a Debian package of version `version` in `work`; returns its path. */
export function makePackage(work, version = "0.7.0") {
  const root = join(work, "root");
  mkdirSync(join(root, "DEBIAN"), { recursive: true });
  writeFileSync(
    join(root, "DEBIAN/control"),
    `Package: velmora-e2e\nVersion: ${version}\nArchitecture: all\nMaintainer: Velmora developers <dev@velmora.local>\nDescription: test\n`,
  );
  const file = join(work, "velmora-e2e.deb");
  execFileSync("dpkg-deb", ["--root-owner-group", "--build", root, file], { stdio: "ignore" });
  return file;
}

/** Signs `file` with minisign for version 0.7.0; returns the signature as the manifest carries it. */
export function sign(file, secretKey) {
  execFileSync("minisign", ["-S", "-s", secretKey, "-m", file, "-t", "version:0.7.0"], { stdio: "ignore" });
  return readFileSync(`${file}.minisig`).toString("base64");
}

/**
 * Serves the manifest of 0.7.0 at /updates/latest.json and the package at /files/velmora.deb.
 * Resolves with { server, requests, endpoint() }.
 */
export function serveRelease(packageBytes, signature) {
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
  const endpoint = () => `http://127.0.0.1:${server.address().port}/updates/latest.json`;
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, requests, endpoint })));
}

/** Calls a host command from the page; resolves with { ok, value } or { ok: false, error }. */
export function invoke(client, name, args) {
  const call = `window.__VLM_IPC__.invoke(${JSON.stringify(name)}${args ? `, ${JSON.stringify(args)}` : ""})`;
  return evaluate(client, `${call}.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))`);
}

/**
 * A stand-in for pkexec in a folder of its own under `work`, found first on the PATH it gives:
 * it records its arguments in `report` (written whole, at once) and a copy of the package it was
 * handed in `${report}.deb`, then runs `body`, a piece of shell script. Returns { env, report, folder }.
 */
export function fakePkexec(work, name, body = "") {
  const folder = join(work, name);
  mkdirSync(folder, { recursive: true });
  const report = join(folder, "pkexec-report");
  writeFileSync(
    join(folder, "pkexec"),
    `#!/bin/sh\necho "$*" > '${report}.part'\ncp "$3" '${report}.deb'\nmv '${report}.part' '${report}'\n${body}\n`,
  );
  chmodSync(join(folder, "pkexec"), 0o755);
  return { env: { PATH: `${folder}:${process.env.PATH}` }, report, folder };
}
