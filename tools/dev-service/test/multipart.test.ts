import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { boundaryOf, MultipartParser, type PartHeaders } from "../src/uploads/multipart.ts";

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

  test("a part whose headers never end is refused", () => {
    const parser = new MultipartParser("b", () => null);
    parser.push(Buffer.from("--b\r\n"));
    assert.throws(() => parser.push(Buffer.alloc(20_000, 0x41)), { status: 400 } as object);
  });
});
