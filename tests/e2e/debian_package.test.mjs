// The Debian package that scripts/package builds follows Debian's conventions: lintian finds
// neither an error nor a warning in it, and it carries the copyright file, changelog and manual
// page, with the maintainer given when it is built.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gunzipSync } from "node:zlib";
import { repoRoot } from "./lib/program.mjs";

function run(command, args, env = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { cwd: repoRoot, env: { ...process.env, ...env }, maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? -1) : 0, stdout, stderr }),
    );
  });
}

/** Builds the package; returns its path and a reader of files inside it. */
async function buildPackage(args = [], env = {}) {
  const built = await run("scripts/package", args, { VELMORA_MAINTAINER: "", ...env });
  assert.equal(built.code, 0, built.stderr);
  const path = built.stdout.trim().split("\n").at(-1);
  return {
    path,
    async field(name) {
      return (await run("dpkg-deb", ["-f", path, name])).stdout.trim();
    },
    file: (inside) => readFileSync(join(repoRoot, "build/package/root", inside)),
  };
}

test("lintian finds no error or warning in the package, and Debian's files are in it", async () => {
  const pkg = await buildPackage();
  const lint = await run("lintian", ["--fail-on", "error,warning", pkg.path]);
  const findings = lint.stdout.split("\n").filter((line) => /^[EW]: /.test(line));
  assert.deepEqual(findings, []);
  assert.equal(lint.code, 0, lint.stdout + lint.stderr);

  const maintainer = await pkg.field("Maintainer");
  assert.match(maintainer, /^[^<>]+ <[^<>@]+@[^<>@]+\.[a-z]+>$/);
  assert.doesNotMatch(maintainer, /\.local>|localhost/);
  assert.equal(await pkg.field("Recommends"), "fonts-noto-color-emoji, qt6-translations-l10n");
  for (const line of (await pkg.field("Description")).split("\n")) assert.ok(line.length < 80, line);

  const copyright = pkg.file("usr/share/doc/velmora/copyright").toString("utf8");
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/);
  // The program's own files are under the MIT licence, which Debian names Expat.
  assert.match(copyright, /^Files: \*\nCopyright: \d{4} Velmora developers\nLicense: Expat\n Copyright \(c\) \d{4} Velmora developers\n/m);
  // The front end's bundled packages come with their licences.
  for (const bundled of ["react", "zustand", "livekit-client", "@fontsource-variable/inter"]) {
    assert.match(copyright, new RegExp(`^Files: node_modules/${bundled.replace("/", "\\/")}/\\*$`, "m"), bundled);
  }
  const version = JSON.parse(readFileSync(join(repoRoot, "config/app.json"), "utf8")).app.version;
  const changelog = gunzipSync(pkg.file("usr/share/doc/velmora/changelog.gz")).toString("utf8");
  assert.equal(changelog.split("\n")[0], `velmora (${version}) unstable; urgency=medium`);
  assert.match(changelog, new RegExp(`^ -- ${maintainer.replace(/[.+]/g, "\\$&")}  \\w{3}, `, "m"));
  const manual = gunzipSync(pkg.file("usr/share/man/man1/velmora.1.gz")).toString("utf8");
  assert.match(manual, /^\.TH VELMORA 1 /);
  assert.match(manual, /^velmora \\- /m);
});

test("the maintainer is the one given when the package is built", async () => {
  // VELMORA_MAINTAINER is the same setting by another road; the option wins over it.
  const wanted = "Ирина Сборщица <irina@example.org>";
  const pkg = await buildPackage([`--maintainer=${wanted}`], { VELMORA_MAINTAINER: "Build Farm <farm@example.net>" });
  assert.equal(await pkg.field("Maintainer"), wanted);
  const changelog = gunzipSync(pkg.file("usr/share/doc/velmora/changelog.gz")).toString("utf8");
  assert.ok(changelog.includes(` -- ${wanted}  `), changelog);
  assert.ok(pkg.file("usr/share/doc/velmora/copyright").toString("utf8").includes(`Upstream-Contact: ${wanted}\n`));
});

test("a maintainer without an address stops the build with a clear message", async () => {
  for (const bad of ["nobody", "Name <no-at-sign>", "Name <a@b.c> extra", "<only@address.org>"]) {
    const built = await run("scripts/package", [`--maintainer=${bad}`]);
    assert.equal(built.code, 2, bad);
    assert.match(built.stderr, /the maintainer must read "Name <address@host\.domain>"/, bad);
  }
});

test("a server that is not an http or https address stops the build with a clear message", async () => {
  for (const bad of ["chat.example.org", "ftp://chat.example.org", "https://", "https://chat example.org", "javascript:alert(1)"]) {
    const built = await run("scripts/package", [`--server=${bad}`]);
    assert.equal(built.code, 2, bad);
    assert.match(built.stderr, /the server must be an address such as https:\/\/chat\.example\.org/, bad);
  }
});

test("the server given at build time is the front end's built-in one, and a build without it goes back to the development service", { timeout: 600_000 }, async () => {
  // A build folder of its own: the front end alone, so that the program the other tests run is
  // never rebuilt under them.
  const folder = mkdtempSync(join(tmpdir(), "velmora-e2e-server-option-"));
  const bundle = () =>
    readdirSync(join(folder, "web-dist/assets"))
      .filter((name) => name.endsWith(".js"))
      .map((name) => readFileSync(join(folder, "web-dist/assets", name), "utf8"))
      .join("\n");
  const buildWith = async (server) => {
    const configured = await run("cmake", ["-S", ".", "-B", folder, "-G", "Ninja", "-DVELMORA_TESTS=OFF", `-DVELMORA_SERVER_URL=${server}`]);
    assert.equal(configured.code, 0, configured.stderr);
    const built = await run("cmake", ["--build", folder, "--target", "velmora_web"]);
    assert.equal(built.code, 0, built.stdout + built.stderr);
  };
  try {
    await buildWith("https://chat.example.org");
    assert.ok(bundle().includes("https://chat.example.org"));
    assert.ok(!bundle().includes("localhost:8080"), "the development address is still built in");

    await buildWith("");
    assert.ok(bundle().includes("http://localhost:8080"));
    assert.ok(!bundle().includes("chat.example.org"), "the earlier address is still built in");
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
