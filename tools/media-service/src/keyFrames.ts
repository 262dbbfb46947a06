/** Whether an RTP payload starts a key frame, for the video codecs the service forwards. */
export function isKeyFrame(mimeType: string, payload: Buffer): boolean {
  switch (mimeType.toLowerCase()) {
    case "video/vp8":
      return isVp8KeyFrame(payload);
    case "video/h264":
      return isH264KeyFrame(payload);
    default:
      return false;
  }
}

function isVp8KeyFrame(payload: Buffer): boolean {
  if (payload.length < 1) return false;
  const first = payload[0] as number;
  const start = (first & 0x10) !== 0 && (first & 0x0f) === 0;
  if (!start) return false;
  let offset = 1;
  if (first & 0x80) {
    if (payload.length < 2) return false;
    const extension = payload[1] as number;
    offset = 2;
    if (extension & 0x80) offset += ((payload[offset] ?? 0) & 0x80) !== 0 ? 2 : 1;
    if (extension & 0x40) offset += 1;
    if (extension & 0x30) offset += 1;
  }
  if (offset >= payload.length) return false;
  // The inverse key-frame flag is the lowest bit of the frame header.
  return ((payload[offset] as number) & 0x01) === 0;
}

const idr = 5;
const sps = 7;

function isH264KeyFrame(payload: Buffer): boolean {
  if (payload.length < 1) return false;
  const type = (payload[0] as number) & 0x1f;
  if (type === idr || type === sps) return true;
  if (type === 24) {
    // STAP-A: two-byte sizes, each followed by one unit.
    let offset = 1;
    while (offset + 2 < payload.length) {
      const size = payload.readUInt16BE(offset);
      const inner = (payload[offset + 2] as number) & 0x1f;
      if (inner === idr || inner === sps) return true;
      offset += 2 + size;
    }
    return false;
  }
  if (type === 28 && payload.length >= 2) {
    // FU-A: the start fragment of an IDR unit.
    const header = payload[1] as number;
    return (header & 0x80) !== 0 && (header & 0x1f) === idr;
  }
  return false;
}
