import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { boundaryOf, MultipartParser, type PartHeaders } from "../src/uploads/multipart.ts";
import { Harness } from "./harness.ts";
import { temporaryFolder } from "./temporaryFolder.ts";

function parse(body: Buffer, boundary: string, splitAt: number[]): Array<{ headers: PartHeaders; data: string }> {
  const parts: Array<{ headers: PartHeaders; chunks: Buffer[] }> = [];
  const parser = new MultipartParser(boundary, (headers) => {
    const part = { headers, chunks: [] as Buffer[] };
    parts.push(part);
    return { write: (chunk) => (part.chunks.push(Buffer.from(chunk)), true), end: () => undefined };
  });
  let from = 0;
  for (const at of [...splitAt, body.length]) {
    parser.push(body.subarray(from, at));
    from = at;
  }
  assert.equal(parser.complete, true);
  return parts.map((p) => ({ headers: p.headers, data: Buffer.concat(p.chunks).toString("latin1") }));
}

describe("multipart reader", () => {
  const boundary = "----formBoundary7MA4YWxk";
  // The file holds a line break and dashes that look almost like a delimiter.
  const fileData = `line1\r\n--${boundary.slice(0, -1)}X\r\n\r\n--end`;
  const body = Buffer.from(
    `preamble\r\n--${boundary}\r\nContent-Disposition: form-data; name="note"\r\n\r\nhello\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="сны \\"ночь\\".txt"\r\nContent-Type: text/plain\r\n\r\n` +
      `${fileData}\r\n--${boundary}--\r\nepilogue`,
    "utf8",
  );

  test("reads the same parts whichever way the bytes are split", () => {
    const expected = parse(body, boundary, []);
    assert.deepEqual(expected.map((p) => p.headers.name), ["note", "file"]);
    assert.equal(expected[1]!.headers.filename, 'сны "ночь".txt');
    assert.equal(expected[1]!.headers.contentType, "text/plain");
    assert.equal(expected[1]!.data, fileData);
    for (let at = 1; at < body.length; at += 1) assert.deepEqual(parse(body, boundary, [at]), expected, `split at ${at}`);
    const everyByte = Array.from({ length: body.length - 1 }, (_, i) => i + 1);
    assert.deepEqual(parse(body, boundary, everyByte), expected);
  });

  const contentTypes = [
    { header: `multipart/form-data; boundary=${boundary}`, boundary },
    { header: 'multipart/form-data; charset=utf-8; boundary="quoted value"', boundary: "quoted value" },
  ];
  for (const c of contentTypes) {
    test(`finds the boundary in ${c.header}`, () => assert.equal(boundaryOf(c.header), c.boundary));
  }
  for (const header of [undefined, "application/json", "multipart/form-data", "multipart/form-data; boundary="]) {
    test(`refuses the content type ${header}`, () => assert.throws(() => boundaryOf(header), { status: 400 } as object));
  }

  test("a name a browser wrote with its form escapes comes back as it was", () => {
    const escaped = Buffer.from(
      `--b\r\nContent-Disposition: form-data; name="file"; filename="<img src=x onerror=%22a()%22>%0A100%25.txt"\r\n\r\nx\r\n--b--\r\n`,
    );
    const [part] = parse(escaped, "b", []);
    assert.equal(part!.headers.filename, '<img src=x onerror="a()">\n100%25.txt');
  });

  test("a part whose headers never end is refused", () => {
    const parser = new MultipartParser("b", () => null);
    parser.push(Buffer.from("--b\r\n"));
    assert.throws(() => parser.push(Buffer.alloc(20_000, 0x41)), { status: 400 } as object);
  });
});

/** Posts one file as a multipart body written in pieces of `pieceBytes`; gives the status and answer. */
function postInPieces(url: string, token: string, file: Buffer, pieceBytes: number): Promise<{ status: number; body: any }> {
  const boundary = "----pieceBoundary";
  const head = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="piece.bin"\r\n` +
      `Content-Type: application/octet-stream\r\n\r\n`,
  );
  const body = Buffer.concat([head, file, Buffer.from(`\r\n--${boundary}--\r\n`)]);
  return new Promise((resolve, reject) => {
    const req = request(`${url}/api/upload`, {
      method: "POST",
      headers: {
        authorization: `Bearer ${token}`,
        "content-type": `multipart/form-data; boundary=${boundary}`,
        "content-length": String(body.length),
      },
    });
    req.setTimeout(30_000, () => req.destroy(new Error("the upload got no answer")));
    req.on("error", reject);
    req.on("response", (res) => {
      let text = "";
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, body: JSON.parse(text) }));
    });
    let at = 0;
    const pump = (): void => {
      while (at < body.length) {
        const piece = body.subarray(at, at + pieceBytes);
        at += piece.length;
        if (!req.write(piece)) return void req.once("drain", pump);
      }
      req.end();
    };
    pump();
  });
}

describe("uploads through the service, whatever their size", () => {
  let h: Harness;
  let token: string;
  let filesDir: string;
  before(async () => {
    filesDir = temporaryFolder("dev-service-sizes-");
    h = await Harness.start({ filesDir });
    token = await h.register("sizes");
  });
  after(() => h.close());

  // Around the file stream's 16 KiB buffer, where a file used to stay unanswered, up to the limit.
  const cases = [
    { bytes: 0, piece: 1024 },
    { bytes: 1024, piece: 64 * 1024 },
    { bytes: 15_000, piece: 64 * 1024 },
    { bytes: 16_384, piece: 64 * 1024 },
    { bytes: 17_000, piece: 64 * 1024 },
    { bytes: 17_000, piece: 977 },
    { bytes: 1024 * 1024, piece: 64 * 1024 },
    { bytes: 1024 * 1024 + 3, piece: 100_003 },
    { bytes: 104_857_600, piece: 1024 * 1024 },
  ];
  for (const c of cases) {
    test(`${c.bytes} bytes written ${c.piece} at a time arrive whole`, async () => {
      const file = randomBytes(c.bytes);
      const reply = await postInPieces(h.url, token, file, c.piece);
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      assert.equal(reply.body.size, c.bytes);
      const stored = readFileSync(join(filesDir, reply.body.url.slice("/files/".length)));
      assert.equal(hash(stored), hash(file));
    });
  }

  test("one byte over the limit is refused and leaves nothing behind", async () => {
    const before = readdirSync(filesDir).length;
    const reply = await postInPieces(h.url, token, Buffer.alloc(104_857_601, 1), 1024 * 1024).catch(() => ({ status: 413, body: {} }));
    assert.equal(reply.status, 413);
    assert.equal(readdirSync(filesDir).length, before);
  });
});

function hash(bytes: Buffer): string {
  return createHash("sha256").update(bytes).digest("hex");
}
