/**
 * Transport-wide congestion control feedback (draft-holmer-rmcat-transport-wide-cc-extensions-01)
 * to a publisher: when each of its packets arrived, by the transport-wide sequence number the
 * packets carry. A browser's send-side estimate rises only on this feedback, so it must be whole
 * and well-formed: one report for the whole connection, audio and video alike.
 */

/** How often a publisher hears what arrived. */
const feedbackIntervalMs = 50;
/** The most packets one feedback packet reports. */
const statusesPerPacket = 1000;
const deltaTickUs = 250;
const referenceTickUs = 64_000;

/** A packet's status in a report. */
const notReceived = 0;
const smallDelta = 1;
const largeDelta = 2;

export interface FeedbackReport {
  senderSsrc: number;
  mediaSsrc: number;
  /** Counts the feedback packets sent, modulo 256. */
  feedbackCount: number;
  /** The transport-wide number of the first packet reported, 16 bits. */
  baseSequence: number;
  /**
   * For consecutive numbers from `baseSequence`: the arrival time in microseconds, or null when
   * the packet did not arrive. At least one arrived.
   */
  arrivalsUs: (number | null)[];
}

/** One transport-wide feedback packet (RTCP type 205, format 15), padded to 32 bits. */
export function transportFeedbackPacket(report: FeedbackReport): Buffer {
  const firstArrival = report.arrivalsUs.find((at): at is number => at !== null);
  if (firstArrival === undefined) throw new Error("a feedback report needs a packet that arrived");
  const referenceTime = Math.floor(firstArrival / referenceTickUs);
  // Deltas run from the reference time, each from the time the previous one reported, so that
  // rounding does not add up.
  let reportedUs = referenceTime * referenceTickUs;
  const statuses: number[] = [];
  const deltas: Buffer[] = [];
  for (const arrival of report.arrivalsUs) {
    if (arrival === null) {
      statuses.push(notReceived);
      continue;
    }
    const ticks = Math.round((arrival - reportedUs) / deltaTickUs);
    reportedUs += ticks * deltaTickUs;
    if (ticks >= 0 && ticks <= 0xff) {
      statuses.push(smallDelta);
      deltas.push(Buffer.from([ticks]));
    } else {
      statuses.push(largeDelta);
      const delta = Buffer.alloc(2);
      delta.writeInt16BE(Math.max(-0x8000, Math.min(0x7fff, ticks)));
      deltas.push(delta);
    }
  }
  const chunks = statusChunks(statuses);
  const fixed = Buffer.alloc(20);
  fixed.writeUInt32BE(report.senderSsrc >>> 0, 4);
  fixed.writeUInt32BE(report.mediaSsrc >>> 0, 8);
  fixed.writeUInt16BE(report.baseSequence & 0xffff, 12);
  fixed.writeUInt16BE(statuses.length, 14);
  fixed.writeUIntBE(referenceTime & 0xffffff, 16, 3);
  fixed.writeUInt8(report.feedbackCount & 0xff, 19);
  const body = Buffer.concat([fixed, ...chunks, ...deltas]);
  const padding = (4 - (body.length % 4)) % 4;
  const packet = Buffer.concat([body, Buffer.alloc(padding)]);
  if (padding > 0) packet[packet.length - 1] = padding;
  packet[0] = 0x80 | (padding > 0 ? 0x20 : 0) | 15;
  packet[1] = 205;
  packet.writeUInt16BE(packet.length / 4 - 1, 2);
  return packet;
}

/** The statuses as packet chunks: runs of one status, else vectors of one or two bits each. */
function statusChunks(statuses: number[]): Buffer[] {
  const chunks: Buffer[] = [];
  let at = 0;
  while (at < statuses.length) {
    const status = statuses[at] as number;
    let run = 1;
    while (at + run < statuses.length && statuses[at + run] === status && run < 0x1fff) run += 1;
    const chunk = Buffer.alloc(2);
    if (run >= 14 || at + run === statuses.length) {
      chunk.writeUInt16BE((status << 13) | run);
      at += run;
    } else if (!statuses.slice(at, at + 14).includes(largeDelta)) {
      // Fourteen one-bit symbols: received (with a small delta) or not. Symbols past the end
      // lie beyond the status count and are not read.
      let bits = 0;
      for (let i = 0; i < 14; i += 1) bits = (bits << 1) | (statuses[at + i] === smallDelta ? 1 : 0);
      chunk.writeUInt16BE(0x8000 | bits);
      at += 14;
    } else {
      let bits = 0;
      for (let i = 0; i < 7; i += 1) bits = (bits << 2) | (statuses[at + i] ?? notReceived);
      chunk.writeUInt16BE(0xc000 | bits);
      at += 7;
    }
    chunks.push(chunk);
  }
  return chunks;
}

/**
 * The feedback of one publisher connection: every arrival is noted with its transport-wide
 * number, and every 50 ms what arrived since the last report goes back to the publisher.
 * Numbers that were reported missing and arrive later stay missing, as the publisher has already
 * counted them.
 */
export class TransportFeedbackResponder {
  /** Arrival times in microseconds by extended number, of packets not reported yet. */
  private readonly arrivals = new Map<number, number>();
  private highest: number | null = null;
  private nextToReport: number | null = null;
  private mediaSsrc = 0;
  private feedbackCount = 0;
  private readonly timer: NodeJS.Timeout;

  constructor(
    private readonly send: (packet: Buffer) => void,
    private readonly senderSsrc: number,
  ) {
    this.timer = setInterval(() => this.flush(), feedbackIntervalMs);
    this.timer.unref();
  }

  /** A packet with transport-wide number `sequence` (16 bits) arrived at `arrivalUs`. */
  record(sequence: number, arrivalUs: number, ssrc: number): void {
    const extended = this.extend(sequence);
    if (this.nextToReport === null) {
      this.nextToReport = extended;
      this.mediaSsrc = ssrc;
    }
    if (extended < this.nextToReport) return;
    if (!this.arrivals.has(extended)) this.arrivals.set(extended, arrivalUs);
    if (this.highest === null || extended > this.highest) this.highest = extended;
  }

  /** Reports what arrived since the last report. */
  flush(): void {
    if (this.highest === null || this.nextToReport === null || this.nextToReport > this.highest) return;
    for (let start = this.nextToReport; start <= this.highest; start += statusesPerPacket) {
      const end = Math.min(this.highest, start + statusesPerPacket - 1);
      const arrivalsUs: (number | null)[] = [];
      for (let sequence = start; sequence <= end; sequence += 1) {
        arrivalsUs.push(this.arrivals.get(sequence) ?? null);
        this.arrivals.delete(sequence);
      }
      // A stretch where nothing arrived has no time to report it against; the next report's
      // base number tells the publisher that those packets went missing.
      if (arrivalsUs.every((at) => at === null)) continue;
      this.send(
        transportFeedbackPacket({
          senderSsrc: this.senderSsrc,
          mediaSsrc: this.mediaSsrc,
          feedbackCount: this.feedbackCount,
          baseSequence: start & 0xffff,
          arrivalsUs,
        }),
      );
      this.feedbackCount = (this.feedbackCount + 1) & 0xff;
    }
    this.nextToReport = this.highest + 1;
  }

  close(): void {
    clearInterval(this.timer);
  }

  /** The number nearest the highest one that ends in `sequence`'s 16 bits. */
  private extend(sequence: number): number {
    const highest = this.highest ?? 0x10000 + sequence;
    const delta = ((sequence - (highest & 0xffff) + 0x8000) & 0xffff) - 0x8000;
    return highest + delta;
  }
}
