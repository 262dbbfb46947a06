// Transport-wide congestion feedback to a publisher, as a LiveKit server sends it: the arrival time
// of every packet that carried a transport-wide sequence number on the publisher's connection,
// reported every 50 ms, so that the sender sees its packets queue up before any is lost.
// (werift's own feedback keeps one report per section, gives lost packets the state of their
// neighbours and loses its time base between reports; a sender's estimate cannot use it.)
import type { RTCRtpReceiver } from "werift";

const REPORT_INTERVAL_MS = 50;
/** Receive deltas are counted in 250 µs. */
const DELTA_TICK_US = 250;
/** The reference time is counted in 64 ms. */
const REFERENCE_TICK_US = 64_000;
/** At most this many packets in one report; the rest go into the next at once. */
const MAX_PACKETS_PER_REPORT = 1000;
/** Packets older than this behind the newest are no longer waited for. */
const REORDER_WINDOW = 1000;

/** One packet's fate in a report: its arrival (µs, on the service's clock) or lost. */
export type Arrival = { sequence: number; arrivalUs: number | null };

/** Encodes one transport-wide feedback packet (RTPFB, FMT 15) for consecutive `arrivals`. */
export function encodeTransportFeedback(senderSsrc: number, mediaSsrc: number, feedbackCount: number, arrivals: Arrival[]): Buffer {
  const first = arrivals.find((a) => a.arrivalUs !== null);
  const referenceTicks = first ? Math.floor(first.arrivalUs! / REFERENCE_TICK_US) : 0;
  // Each received packet's delta to the one before, in ticks; the first one's to the reference.
  let timeline = referenceTicks * REFERENCE_TICK_US;
  const symbols: number[] = [];
  const deltas: Buffer[] = [];
  for (const { arrivalUs } of arrivals) {
    if (arrivalUs === null) {
      symbols.push(0);
      continue;
    }
    const ticks = Math.round((arrivalUs - timeline) / DELTA_TICK_US);
    timeline += ticks * DELTA_TICK_US;
    if (ticks >= 0 && ticks <= 0xff) {
      symbols.push(1);
      deltas.push(Buffer.from([ticks]));
    } else {
      symbols.push(2);
      const large = Buffer.alloc(2);
      large.writeInt16BE(Math.max(-0x8000, Math.min(0x7fff, ticks)));
      deltas.push(large);
    }
  }
  // Status vector chunks of seven two-bit symbols each.
  const chunks: Buffer[] = [];
  for (let at = 0; at < symbols.length; at += 7) {
    let chunk = 0xc000;
    for (let i = 0; i < 7; i += 1) chunk |= (symbols[at + i] ?? 0) << (12 - 2 * i);
    const bytes = Buffer.alloc(2);
    bytes.writeUInt16BE(chunk);
    chunks.push(bytes);
  }
  const fixed = Buffer.alloc(16);
  fixed.writeUInt32BE(senderSsrc >>> 0, 0);
  fixed.writeUInt32BE(mediaSsrc >>> 0, 4);
  fixed.writeUInt16BE(arrivals[0]!.sequence & 0xffff, 8);
  fixed.writeUInt16BE(arrivals.length, 10);
  fixed.writeUIntBE(referenceTicks & 0xffffff, 12, 3);
  fixed.writeUInt8(feedbackCount & 0xff, 15);
  let body = Buffer.concat([fixed, ...chunks, ...deltas]);
  // Padded to whole words, the last byte saying how many, as the padding bit announces.
  const padding = (4 - (body.length % 4)) % 4;
  if (padding > 0) {
    const pad = Buffer.alloc(padding);
    pad[padding - 1] = padding;
    body = Buffer.concat([body, pad]);
  }
  const header = Buffer.alloc(4);
  header.writeUInt8(0x80 | (padding > 0 ? 0x20 : 0) | 15, 0);
  header.writeUInt8(205, 1);
  header.writeUInt16BE(body.length / 4, 2);
  return Buffer.concat([header, body]);
}

/** Sends raw RTCP on a connection's transport. */
type RtcpSender = (packet: Buffer) => void;

/** The arrivals of one publisher connection, reported to it every 50 ms. */
export class TransportFeedback {
  private readonly arrivals = new Map<number, number>();
  /** Extended (unwrapped) sequence numbers: the newest seen, and the first not yet reported. */
  private newest: number | null = null;
  private nextToReport: number | null = null;
  private feedbackCount = 0;
  private mediaSsrc = 0;
  private readonly timer: NodeJS.Timeout;
  private readonly started = process.hrtime.bigint();

  constructor(
    private readonly send: RtcpSender,
    private readonly senderSsrc: number,
  ) {
    this.timer = setInterval(() => this.report(), REPORT_INTERVAL_MS);
  }

  /** A packet with transport-wide sequence number `sequence` (16 bits) of stream `ssrc` arrived now. */
  record(sequence: number, ssrc: number): void {
    const arrivalUs = Number((process.hrtime.bigint() - this.started) / 1000n);
    if (this.mediaSsrc === 0) this.mediaSsrc = ssrc;
    const extended = this.unwrap(sequence & 0xffff);
    if (this.nextToReport !== null && extended < this.nextToReport) return;
    this.arrivals.set(extended, arrivalUs);
    if (this.newest === null || extended > this.newest) this.newest = extended;
    this.nextToReport ??= extended;
  }

  /** Reports everything from the first unreported packet to the newest; gaps count as lost. */
  report(): void {
    while (this.newest !== null && this.nextToReport !== null && this.nextToReport <= this.newest) {
      if (this.newest - this.nextToReport > REORDER_WINDOW) this.nextToReport = this.newest - REORDER_WINDOW;
      const end = Math.min(this.newest, this.nextToReport + MAX_PACKETS_PER_REPORT - 1);
      const batch: Arrival[] = [];
      for (let sequence = this.nextToReport; sequence <= end; sequence += 1) {
        batch.push({ sequence, arrivalUs: this.arrivals.get(sequence) ?? null });
        this.arrivals.delete(sequence);
      }
      this.nextToReport = end + 1;
      this.send(encodeTransportFeedback(this.senderSsrc, this.mediaSsrc, this.feedbackCount, batch));
      this.feedbackCount = (this.feedbackCount + 1) & 0xff;
    }
  }

  /** Sends these reports from now on instead of werift's for the packets `receiver` takes. */
  takeOver(receiver: RTCRtpReceiver): void {
    const hooked = receiver as unknown as {
      receiverTWCC?: { handleTWCC(sequence: number): void; twccRunning: boolean };
      remoteStreams: Record<string, unknown>;
    };
    hooked.receiverTWCC = {
      twccRunning: false,
      handleTWCC: (sequence: number) => {
        if (typeof sequence !== "number") return;
        this.record(sequence, Number(Object.keys(hooked.remoteStreams)[0] ?? 0));
      },
    };
  }

  close(): void {
    clearInterval(this.timer);
  }

  private unwrap(sequence: number): number {
    if (this.newest === null) return sequence;
    const delta = ((sequence - (this.newest & 0xffff) + 0x8000) & 0xffff) - 0x8000;
    return this.newest + delta;
  }
}
