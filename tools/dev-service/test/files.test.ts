import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Harness, type Person } from "./harness.ts";
import { temporaryFolder } from "./temporaryFolder.ts";

function form(name: string, type: string, bytes: Uint8Array, field = "file"): FormData {
  const data = new FormData();
  data.append("note", "ignored");
  data.append(field, new Blob([bytes], { type }), name);
  return data;
}

async function upload(h: Harness, token: string | undefined, data: FormData): Promise<{ status: number; body: any }> {
  const response = await fetch(`${h.url}/api/upload`, {
    method: "POST",
    headers: token ? { authorization: `Bearer ${token}` } : {},
    body: data,
  });
  return { status: response.status, body: await response.json() };
}

describe("uploads, stored files and the updates folder", () => {
  let h: Harness;
  let me: Person;
  let filesDir: string;
  let updatesDir: string;
  const maxUploadBytes = 256 * 1024;

  before(async () => {
    const root = temporaryFolder("dev-service-files-test-");
    filesDir = join(root, "files");
    updatesDir = join(root, "updates");
    mkdirSync(join(updatesDir, "1.2.0"), { recursive: true });
    writeFileSync(join(updatesDir, "latest.json"), JSON.stringify({ version: "1.2.0", notes: "Новое" }));
    writeFileSync(join(updatesDir, "1.2.0", "setup.exe"), Buffer.from("MZ-package"));
    writeFileSync(join(root, "secret.txt"), "outside");
    h = await Harness.start({ filesDir, updatesDir, maxUploadBytes });
    me = await h.user("uploader");
  });
  after(() => h.close());

  test("an uploaded file comes back byte for byte under the url it was given", async () => {
    const bytes = randomBytes(200_000);
    const reply = await upload(h, me.token, form("отчёт 2024.bin", "application/x-custom", bytes));
    assert.equal(reply.status, 200);
    assert.deepEqual(Object.keys(reply.body), ["url", "name", "mime", "size"]);
    assert.match(reply.body.url, /^\/files\/[0-9a-f]{24}$/);
    assert.deepEqual([reply.body.name, reply.body.mime, reply.body.size], ["отчёт 2024.bin", "application/x-custom", bytes.length]);
    const download = await fetch(h.url + reply.body.url);
    assert.equal(download.status, 200);
    assert.equal(download.headers.get("access-control-allow-origin"), "*");
    assert.deepEqual(Buffer.from(await download.arrayBuffer()), bytes);
    assert.equal(readdirSync(filesDir).length, 1);
  });

  test("an image is shown in place, a page is only offered for download", async () => {
    const png = await upload(h, me.token, form("a.png", "image/png", Buffer.from("png-bytes")));
    const shown = await fetch(h.url + png.body.url);
    assert.equal(shown.headers.get("content-type"), "image/png");
    assert.match(shown.headers.get("content-disposition")!, /^inline/);
    const page = await upload(h, me.token, form("x.html", "text/html", Buffer.from("<script>alert(1)</script>")));
    assert.equal(page.body.mime, "text/html");
    const offered = await fetch(h.url + page.body.url);
    assert.equal(offered.headers.get("content-type"), "application/octet-stream");
    assert.match(offered.headers.get("content-disposition")!, /^attachment/);
    assert.equal(offered.headers.get("x-content-type-options"), "nosniff");
  });

  test("an uploaded picture becomes the avatar and an attachment keeps the measured size", async () => {
    const png = await upload(h, me.token, form("me.png", "image/png", Buffer.from("png")));
    await h.ok("PATCH", "/api/me", me.token, { avatar: png.body.url });
    assert.equal((await me.gateway.next("user_update", (d) => d.avatar !== null)).avatar, png.body.url);
    const text = await upload(h, me.token, form("a.txt", "text/plain", Buffer.from("hi")));
    const refused = await h.call("PATCH", "/api/me", { token: me.token, body: { avatar: text.body.url } });
    assert.deepEqual([refused.status, refused.body.error], [400, "Аватар должен быть картинкой"]);

    const other = await h.user("receiver");
    const dm = await h.ok("POST", "/api/dms", me.token, { user_id: other.id });
    const sent = await h.ok("POST", `/api/dms/${dm.id}/messages`, me.token, {
      content: "",
      attachments: [{ ...png.body, name: "renamed.exe", mime: "text/html", size: 1, width: 640, height: 480 }],
    });
    // What the file is comes from the upload, not from the message body.
    assert.deepEqual(sent.attachments, [{ url: png.body.url, name: "me.png", mime: "image/png", size: 3, width: 640, height: 480 }]);
  });

  const refusals: Array<{ name: string; send: () => Promise<{ status: number; body: any }>; status: number; error: string }> = [
    { name: "no token", send: () => upload(h, undefined, form("a", "text/plain", Buffer.from("a"))), status: 401, error: "Нужно войти заново" },
    { name: "no file field", send: () => upload(h, me.token, form("a", "text/plain", Buffer.from("a"), "other")), status: 400, error: "В запросе нет файла" },
    {
      name: "a file over the limit",
      send: () => upload(h, me.token, form("big", "application/octet-stream", randomBytes(maxUploadBytes + 1))),
      status: 413,
      error: "Файл слишком большой",
    },
    {
      name: "a body that is not multipart",
      send: async () => {
        const r = await h.call("POST", "/api/upload", { token: me.token, body: { file: "x" } });
        return { status: r.status, body: r.body };
      },
      status: 400,
      error: "Некорректный запрос",
    },
  ];
  for (const c of refusals) {
    test(`upload refused: ${c.name}`, async () => {
      const before = readdirSync(filesDir).length;
      const reply = await c.send();
      assert.deepEqual([reply.status, reply.body.error], [c.status, c.error]);
      assert.equal(readdirSync(filesDir).length, before, "nothing is left on disk");
    });
  }

  test("a file over the limit with no declared length is cut off while it streams", async () => {
    const boundary = "xyzBOUNDARY";
    const status = await new Promise<number>((resolve, reject) => {
      const req = request(`${h.url}/api/upload`, {
        method: "POST",
        headers: { authorization: `Bearer ${me.token}`, "content-type": `multipart/form-data; boundary=${boundary}` },
      });
      req.on("response", (res) => {
        res.resume();
        resolve(res.statusCode ?? 0);
      });
      req.on("error", reject);
      req.write(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a.bin"\r\n\r\n`);
      const chunk = Buffer.alloc(64 * 1024, 7);
      let sent = 0;
      const pump = (): void => {
        while (sent < maxUploadBytes * 4) {
          sent += chunk.length;
          if (!req.write(chunk)) return void req.once("drain", pump);
        }
        req.end(`\r\n--${boundary}--\r\n`);
      };
      pump();
    });
    assert.equal(status, 413);
    await h.settle(me);
  });

  test("the updates folder is served as it is, and nothing outside it", async () => {
    const manifest = await fetch(`${h.url}/updates/latest.json`);
    assert.equal(manifest.status, 200);
    assert.equal(manifest.headers.get("content-type"), "application/json; charset=utf-8");
    assert.deepEqual(await manifest.json(), { version: "1.2.0", notes: "Новое" });
    const pkg = await fetch(`${h.url}/updates/1.2.0/setup.exe`);
    assert.equal(Buffer.from(await pkg.arrayBuffer()).toString(), "MZ-package");
    for (const path of ["/updates/../secret.txt", "/updates/%2e%2e/secret.txt", "/updates/1.2.0%2f..%2f..%2fsecret.txt", "/updates/missing.json", "/updates/1.2.0"]) {
      const reply = await h.call("GET", path);
      assert.equal(reply.status, 404, path);
    }
  });

  test("without an updates folder the manifest offers no update and nothing else is there", async () => {
    const bare = await Harness.start();
    try {
      const manifest = await fetch(`${bare.url}/updates/latest.json`);
      assert.equal(manifest.status, 204);
      assert.equal(await manifest.text(), "");
      for (const path of ["/updates/1.2.0/setup.exe", "/updates/latest.json.bak", "/updates/../latest.json"]) {
        assert.equal((await bare.call("GET", path)).status, 404, path);
      }
    } finally {
      await bare.close();
    }
  });
});

describe("an upload the client abandons", () => {
  test("leaves no file behind and the service goes on", async () => {
    const filesDir = temporaryFolder("dev-service-abandon-");
    const h = await Harness.start({ filesDir });
    try {
      const token = await h.register("quitter");
      const boundary = "b0undary";
      await new Promise<void>((resolve) => {
        const req = request(`${h.url}/api/upload`, {
          method: "POST",
          headers: { authorization: `Bearer ${token}`, "content-type": `multipart/form-data; boundary=${boundary}` },
        });
        req.on("error", () => resolve());
        req.write(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a.bin"\r\n\r\n`);
        req.write(Buffer.alloc(100_000, 1), () => setTimeout(() => req.destroy(), 50));
      });
      for (let i = 0; i < 100 && readdirSync(filesDir).length > 0; i += 1) await new Promise((r) => setTimeout(r, 10));
      assert.deepEqual(readdirSync(filesDir), []);
      assert.equal((await h.call("GET", "/api/info")).status, 200);
    } finally {
      await h.close();
    }
  });
});
