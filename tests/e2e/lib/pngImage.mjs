// PNG pictures made by the tests themselves, so that no image files are needed.
import { randomBytes } from "node:crypto";
import { crc32, deflateSync } from "node:zlib";

/**
 * An opaque PNG of `width` × `height`: every pixel `colour` ([r, g, b]), or random pixels for
 * "noise" (which do not compress, so the file is about 3 bytes a pixel).
 */
export function pngImage(width, height, colour) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const solidRow = colour === "noise" ? null : Buffer.from(Array.from({ length: width }, () => colour).flat());
  const rows = Array.from({ length: height }, () => Buffer.concat([Buffer.from([0]), solidRow ?? randomBytes(width * 3)]));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
