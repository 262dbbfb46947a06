// The level of every audio track a page receives, 10 ms at a time, stamped with the wall clock
// that every browser on this machine shares: what a listener hears of a voice from its first
// arrival on. `logReceivedLevels` runs in the page before its own scripts (an init script); the
// page keeps one log per received track, in the order the tracks arrived, in
// `window.receivedLevels`. The rest runs in the test on the logs it reads back.

/** Runs in the page: starts a log for every audio track its connections receive. */
export function logReceivedLevels() {
  const processor = `
    class ReceivedLevel extends AudioWorkletProcessor {
      constructor() { super(); this.sum = 0; this.count = 0; this.start = 0; }
      process(inputs) {
        const channel = inputs[0] && inputs[0][0];
        if (this.count === 0) this.start = currentTime;
        const length = channel ? channel.length : 128;
        if (channel) for (let i = 0; i < length; i += 1) this.sum += channel[i] * channel[i];
        this.count += length;
        if (this.count >= 480) {
          this.port.postMessage({ time: this.start, rms: Math.sqrt(this.sum / this.count) });
          this.sum = 0;
          this.count = 0;
        }
        return true;
      }
    }
    registerProcessor("received-level", ReceivedLevel);`;
  window.receivedLevels = [];
  const context = new AudioContext({ sampleRate: 48000 });
  const ready = context.audioWorklet.addModule(URL.createObjectURL(new Blob([processor], { type: "text/javascript" })));
  const follow = async (track) => {
    const log = [];
    window.receivedLevels.push(log);
    await ready;
    const node = new AudioWorkletNode(context, "received-level");
    node.port.onmessage = ({ data }) => {
      // The context's time of the block, turned into the wall clock through its output stamp.
      const stamp = context.getOutputTimestamp();
      log.push({ at: performance.timeOrigin + stamp.performanceTime + (data.time - stamp.contextTime) * 1000, rms: data.rms });
    };
    context.createMediaStreamSource(new MediaStream([track])).connect(node);
  };
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("track", (event) => {
        if (event.track.kind === "audio") void follow(event.track);
      });
    }
  };
}

/** A level in dBFS; digital silence reads -120. */
export const dbfs = (rms) => (rms > 1e-6 ? 20 * Math.log10(rms) : -120);

/** The rms level (dBFS) of a log's blocks from `from` for `ms` milliseconds (wall clock). */
export function levelOver(log, from, ms) {
  const blocks = log.filter((block) => block.at >= from && block.at < from + ms);
  if (blocks.length === 0) return -120;
  return dbfs(Math.sqrt(blocks.reduce((sum, block) => sum + block.rms ** 2, 0) / blocks.length));
}

/** The wall-clock time of the log's first block above `db` at or after `from`, or null. */
export function firstAbove(log, db, from = 0) {
  return log.find((block) => block.at >= from && dbfs(block.rms) > db)?.at ?? null;
}

/** The page's logs, in the order its tracks arrived. */
export const receivedLevels = (page) => page.evaluate(() => window.receivedLevels);
