/** Forwarding delays in microseconds, kept as a bounded ring so a long run costs fixed memory. */
export class DelayStats {
  private readonly samples: Float64Array;
  private count = 0;

  constructor(capacity = 200_000) {
    this.samples = new Float64Array(capacity);
  }

  add(micros: number): void {
    this.samples[this.count % this.samples.length] = micros;
    this.count += 1;
  }

  reset(): void {
    this.count = 0;
  }

  summary(): { samples: number; medianUs: number; p99Us: number } {
    const n = Math.min(this.count, this.samples.length);
    if (n === 0) return { samples: 0, medianUs: 0, p99Us: 0 };
    const sorted = Array.from(this.samples.subarray(0, n)).sort((a, b) => a - b);
    const at = (q: number): number => sorted[Math.min(n - 1, Math.floor(q * n))] as number;
    return { samples: this.count, medianUs: at(0.5), p99Us: at(0.99) };
  }
}

/** One store for the whole service: the benchmark reads it through the control API. */
export const forwardingDelays = new DelayStats();
