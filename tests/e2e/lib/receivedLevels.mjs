// The level of every audio track a page receives, 10 ms at a time, stamped with the wall clock
// that every browser on this machine shares: what a listener hears of a voice from its first
// arrival on. `logReceivedLevels` runs in the page before its own scripts (an init script); the
// page keeps one log per received track, in the order the tracks arrived, in
// `window.receivedLevels`. The rest runs in the test on the logs it reads back.
// A listener that stays while others join and leave gets a track per join: a log stops when its
// track ends, and a test reads only the logs of the tracks that came after a point. Otherwise
// every reading hands back all the listener ever logged, and its page, busy with that, logs each
// new voice late: the first words of a join look lost.

/** Runs in the page: starts a log for every audio track its connections receive. */
export function logReceivedLevels() {
  const processor = `
    class ReceivedLevel extends AudioWorkletProcessor {
      constructor() {
        super();
        this.sum = 0;
        this.count = 0;
        this.start = 0;
        this.running = true;
        this.port.onmessage = () => (this.running = false);
      }
      process(inputs) {
        if (!this.running) return false;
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
    if (track.readyState === "ended") return;
    const node = new AudioWorkletNode(context, "received-level");
    node.port.onmessage = ({ data }) => {
      // The context's time of the block, turned into the wall clock through its output stamp.
      const stamp = context.getOutputTimestamp();
      log.push({ at: performance.timeOrigin + stamp.performanceTime + (data.time - stamp.contextTime) * 1000, rms: data.rms });
    };
    const source = context.createMediaStreamSource(new MediaStream([track]));
    source.connect(node);
    track.addEventListener("ended", () => {
      source.disconnect();
      node.port.postMessage("stop");
      node.port.onmessage = null;
    });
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

/** The page's logs, in the order its tracks arrived, from the `from`th on. */
export const receivedLevels = (page, from = 0) => page.evaluate((first) => window.receivedLevels.slice(first), from);

/** How many tracks the page has received so far: where the logs of the next ones will begin. */
export const receivedCount = (page) => page.evaluate(() => window.receivedLevels.length);
