import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { parseCliOptions } from "../src/cliOptions.ts";
import { Harness } from "./harness.ts";
import { temporaryFolder } from "./temporaryFolder.ts";

describe("the built front end served for a browser", () => {
  let h: Harness;
  let root: string;
  before(async () => {
    const parent = temporaryFolder("dev-service-web-");
    root = join(parent, "dist");
    mkdirSync(join(root, "assets"), { recursive: true });
    writeFileSync(
      join(root, "index.html"),
      '<!doctype html><html><head><script type="module" src="/assets/index-1.js"></script></head><body></body></html>',
    );
    writeFileSync(join(root, "assets", "index-1.js"), "console.log(1)");
    writeFileSync(join(root, "assets", "index-1.css"), "body{}");
    writeFileSync(join(root, "assets", "font.woff2"), Buffer.from([1, 2, 3]));
    writeFileSync(join(root, "favicon.svg"), "<svg/>");
    writeFileSync(join(parent, "secret.txt"), "outside");
    h = await Harness.start({ webDir: root });
  });
  after(() => h.close());

  test("the start page tells the page to use this service as its server", async () => {
    for (const path of ["/app/", "/app/index.html"]) {
      const reply = await fetch(h.url + path);
      assert.equal(reply.status, 200, path);
      assert.equal(reply.headers.get("content-type"), "text/html; charset=utf-8");
      const page = await reply.text();
      assert.match(page, /<meta name="vlm-server" content="same-origin">\s*<\/head>/);
      assert.match(page, /src="\/assets\/index-1\.js"/);
    }
    const bare = await fetch(h.url + "/app", { redirect: "manual" });
    assert.deepEqual([bare.status, bare.headers.get("location")], [301, "/app/"]);
  });

  const files = [
    { path: "/assets/index-1.js", type: "text/javascript; charset=utf-8", body: "console.log(1)" },
    { path: "/app/assets/index-1.js", type: "text/javascript; charset=utf-8", body: "console.log(1)" },
    { path: "/assets/index-1.css", type: "text/css; charset=utf-8", body: "body{}" },
    { path: "/assets/font.woff2", type: "font/woff2", body: "\u0001\u0002\u0003" },
    { path: "/favicon.svg", type: "image/svg+xml", body: "<svg/>" },
  ];
  for (const f of files) {
    test(`${f.path} is served as ${f.type}`, async () => {
      const reply = await fetch(h.url + f.path);
      assert.deepEqual([reply.status, reply.headers.get("content-type"), await reply.text()], [200, f.type, f.body]);
    });
  }

  test("nothing outside the build is reachable, and the API is untouched", async () => {
    for (const path of ["/app/../secret.txt", "/app/%2e%2e/secret.txt", "/assets/..%2f..%2fsecret.txt", "/app/missing.js", "/assets/"]) {
      assert.equal((await h.call("GET", path)).status, 404, path);
    }
    assert.equal((await h.call("GET", "/api/info")).status, 200);
  });

  test("without a build there is no page", async () => {
    const bare = await Harness.start();
    try {
      assert.equal((await bare.call("GET", "/app/")).status, 404);
    } finally {
      await bare.close();
    }
  });

  test("the command line takes the build folder", () => {
    assert.equal(parseCliOptions(["--port", "0", "--web", "build/web-dist"]).webDir, "build/web-dist");
  });
});
