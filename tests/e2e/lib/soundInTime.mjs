// Whether a page kept a voice in real time on its way out. On a machine short of processor time
// the web engine's audio threads, which run at no more than ordinary priority, fall behind. A
// context whose worklets (the microphone chain's denoiser and gate) missed their turn is then made
// to render more than its device asked for, two and three times as fast as real time for seconds,
// and reads its microphone faster than it delivers, silence in between; a context whose device
// gave up waiting for it loses that time. Either way the voice is cut into pieces, sped up or held
// back, at any moment of a call, the first words as well. A test that judges the level of a
// stretch of words at a listener first asks whether that stretch left the page whole: whether the
// sound handed to the page's senders, and the clock of the test's own talking microphone
// (talkingMicrophone.mjs), kept step with the wall clock; and where words are heard too softly,
// whether the page's sender was handed them whole and in time, so that they were lost after it.
// `logSentSound` runs in the page before its own scripts (an init script) and keeps in
// `window.sentSound` how much sound, and of what energy, its connections had been handed to send,
// ten times a second.

/** Runs in the page: samples the audio every connection of the page was handed to send. */
export function logSentSound() {
  window.sentSound = [];
  const connections = [];
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      connections.push(this);
    }
  };
  setInterval(async () => {
    for (const connection of connections) {
      if (connection.connectionState === "closed") continue;
      const report = await connection.getStats().catch(() => null);
      const at = performance.timeOrigin + performance.now();
      report?.forEach((stats) => {
        if (stats.type === "media-source" && stats.kind === "audio" && typeof stats.totalSamplesDuration === "number") {
          const { id, timestamp: stamp, totalSamplesDuration: seconds, totalAudioEnergy: energy } = stats;
          window.sentSound.push({ id, at, stamp, seconds, energy });
        }
      });
    }
    if (window.sentSound.length > 2000) window.sentSound.splice(0, 1000);
  }, 100);
}

/**
 * A clock that keeps step with the wall clock moves its `seconds` as fast as its `stamp` (ms):
 * how far (ms) it swung ahead of and behind that over the points taken from `from` to `to` (wall
 * clock, ms), or null with fewer than two such points.
 */
export function swing(points, from, to) {
  const within = points.filter((point) => point.at >= from && point.at <= to);
  if (within.length < 2) return null;
  const [first] = within;
  const offsets = within.map((point) => (point.seconds - first.seconds) * 1000 - (point.stamp - first.stamp));
  return Math.max(...offsets) - Math.min(...offsets);
}

/**
 * A clock that swung further than this in a stretch may have cut the voice there: a cut of this
 * size at the loudest of a syllable costs its 300 ms 2 dB. Kept in step, the clocks swing 20 ms.
 */
export const BROKEN_UP_MS = 40;

/** The samples of the page's last audio source to be sent: the one of the join that is measured. */
const lastSource = (sent) => sent.filter((point) => point.id === sent.at(-1)?.id);

/**
 * The value of `key` at `x` of `along`, straight between the points on each side (`points` in
 * order of `along`), or null outside them.
 */
function between(points, along, x, key) {
  const after = points.findIndex((point) => point[along] >= x);
  if (after < 0) return null;
  if (after === 0) return points[0][along] === x ? points[0][key] : null;
  const [a, b] = [points[after - 1], points[after]];
  return a[key] + ((b[key] - a[key]) * (x - a[along])) / (b[along] - a[along]);
}

/**
 * The level (dB of the sender's own measure) of the sound handed to the page's sender over its
 * first 300 ms from the voice's start and over its seconds 1.5 to 3.5 from there, or null where
 * the samples do not tell. The voice began at `startedAt` (wall clock, ms); `fromTheStart` when it
 * was there before anything could be sent, so that it starts with the sender's first sample. A
 * voice that began before the sender was handed any sound was not handed its first words.
 */
export function sentLevels(sent, startedAt, { fromTheStart = false } = {}) {
  const points = lastSource(sent).filter((point) => typeof point.energy === "number");
  if (points.length < 2) return null;
  if (!fromTheStart && points[0].at > startedAt) return { first: -Infinity, settled: null };
  const voiceAt = fromTheStart ? 0 : between(points, "at", startedAt, "seconds");
  // The sender's sums begin at nothing with its first sample.
  const sums = [{ seconds: 0, energy: 0 }, ...points];
  const level = (from, to) => {
    const [start, end] = [between(sums, "seconds", voiceAt + from, "energy"), between(sums, "seconds", voiceAt + to, "energy")];
    return start === null || end === null ? null : 10 * Math.log10(Math.max(end - start, 1e-12) / (to - from));
  };
  return voiceAt === null ? null : { first: level(0, 0.3), settled: level(1.5, 3.5) };
}

/**
 * How far (ms) the clocks of a page's voice swung against the wall clock from `from` to `to`
 * (wall clock, ms): `sent` the sound handed to its sender (the page's `window.sentSound`),
 * `microphone` the test's talking microphone (its `window.voiceClock`); null where the page told
 * nothing of a clock there.
 */
export function swings({ sent = [], microphone = [] }, from, to) {
  return { sent: swing(lastSource(sent), from, to), microphone: swing(microphone, from, to) };
}

/**
 * Why the voice did not leave its page whole, from the `swings` of its clocks, or null. A clock
 * the page told nothing of is taken to have kept time: only what is seen excuses a stretch.
 */
export function brokenUp({ sent, microphone }) {
  if (sent !== null && sent > BROKEN_UP_MS) return `the sound handed to the sender swung ${sent.toFixed(0)} ms against the wall clock`;
  if (microphone !== null && microphone > BROKEN_UP_MS) return `the talking microphone's clock swung ${microphone.toFixed(0)} ms against the wall clock`;
  return null;
}
