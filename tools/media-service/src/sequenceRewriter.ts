/** How many numbers held for packets that have not arrived yet are remembered. */
const heldLimit = 1024;

/**
 * The sequence numbers one subscriber receives, so that what the service leaves out on purpose
 * leaves no gap. A publisher's empty padding packets (its bandwidth probes) and everything before
 * a restart (a new layer, a resume after a pause) are not sent, and the numbers close over them;
 * a receiver that saw a gap would ask again for packets that never come and freeze. A number
 * missing on the way in is different: the packet may still come (the publisher sends it again
 * when the service asks), so it keeps its place and fills it when it comes, padding or not.
 */
export class SequenceRewriter {
  /** The last number sent out, 16 bits; null before the first packet. */
  private lastOut: number | null = null;
  /** The highest number that came in, extended past 16 bits; null before the first run. */
  private highestIn: number | null = null;
  /** Outgoing numbers held for incoming numbers that have not come, by extended incoming number. */
  private readonly held = new Map<number, number>();

  /** Starts a run at incoming `seq`: it goes out as the number after the last one sent. */
  restartAt(seq: number): void {
    this.held.clear();
    // Extended numbers start far from zero, so a packet just before the restart stays positive.
    this.highestIn = 0x10000 + seq - 1;
  }

  /** Whether a run is going. */
  get running(): boolean {
    return this.highestIn !== null;
  }

  /**
   * The outgoing number of an arriving packet, or null when it is not to be sent: a padding
   * packet that fills no held place, a packet already sent, one from before the run or one so
   * late that its place is no longer held.
   */
  map(seq: number, isPadding: boolean): number | null {
    if (this.highestIn === null) return null;
    const extended = this.extend(seq);
    if (extended <= this.highestIn) {
      const out = this.held.get(extended);
      if (out === undefined) return null;
      this.held.delete(extended);
      return out;
    }
    // Numbers skipped on the way in keep a place each; of a long run of them, only the latest.
    const firstHeld = Math.max(this.highestIn + 1, extended - heldLimit);
    let next = ((this.lastOut ?? ((seq - 1) & 0xffff)) + (firstHeld - this.highestIn - 1)) & 0xffff;
    for (let missing = firstHeld; missing < extended; missing += 1) {
      next = (next + 1) & 0xffff;
      this.held.set(missing, next);
    }
    this.highestIn = extended;
    this.forgetOld();
    if (isPadding) {
      this.lastOut = next;
      return null;
    }
    this.lastOut = (next + 1) & 0xffff;
    return this.lastOut;
  }

  /** The incoming number nearest the highest one that ends in `seq`'s 16 bits. */
  private extend(seq: number): number {
    const highest = this.highestIn ?? 0x10000 + seq;
    const delta = ((seq - (highest & 0xffff) + 0x8000) & 0xffff) - 0x8000;
    return highest + delta;
  }

  private forgetOld(): void {
    if (this.held.size <= heldLimit || this.highestIn === null) return;
    for (const extended of this.held.keys()) {
      if (extended > this.highestIn - heldLimit) break;
      this.held.delete(extended);
    }
  }
}
