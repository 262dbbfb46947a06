// A sound a speech denoiser keeps, for fake microphones. A denoiser takes a steady sound for
// noise: a pure tone, and even a steady harmonic one, is all but removed by GTCRN. This one is
// syllables instead: 0.2 s of a voiced sound whose pitch falls from 240 to 180 Hz, with falling
// harmonics, then 0.1 s of silence, over and over.
import { firstAbove, levelOver } from "./receivedLevels.mjs";

/** A received block above this carries sound; decoded digital silence reads far below. */
const FIRST_SOUND_DBFS = -100;

export const SYLLABLE_PERIOD_S = 0.3;

/**
 * The sample (-1 to 1) at `t` seconds. It names nothing outside itself, so a page can be handed
 * its source text.
 */
export function syllables(t) {
  const within = t % 0.3;
  if (within > 0.2) return 0;
  const envelope = Math.sin((Math.PI * within) / 0.2);
  // The phase of a pitch of 240 - 300 x Hz at x seconds into the syllable.
  const phase = 2 * Math.PI * (240 * within - 150 * within * within);
  let sample = 0;
  for (let k = 1; k <= 12; k += 1) sample += Math.sin(k * phase) / k;
  return 0.15 * envelope * sample;
}

/** The power of the syllables' envelope at `t` seconds (0 to 1): where the sound's energy lies. */
export function syllablePower(t) {
  const within = t % SYLLABLE_PERIOD_S;
  return within > 0.2 ? 0 : Math.sin((Math.PI * within) / 0.2) ** 2;
}

/**
 * How long syllables that began at `startedAt` (wall clock, ms) took to reach a listener's level
 * log (receivedLevels.mjs): the lag in milliseconds, between `minMs` and one period more, at which
 * the log's power best follows the syllables' envelope over two seconds from `settledMs` on.
 */
export function syllableDelay(log, startedAt, { settledMs = 1000, minMs = 40 } = {}) {
  const periodMs = SYLLABLE_PERIOD_S * 1000;
  const from = startedAt + settledMs + minMs + periodMs;
  const stretch = log.filter((block) => block.at >= from && block.at < from + 2000);
  let best = -Infinity;
  let delay = minMs;
  for (let lag = minMs; lag < minMs + periodMs; lag += 2) {
    let sum = 0;
    // A block holds the 10 ms from its time on.
    for (const block of stretch) sum += block.rms ** 2 * syllablePower((block.at + 5 - startedAt - lag) / 1000);
    if (sum > best) {
      best = sum;
      delay = lag;
    }
  }
  return delay;
}

/** The levels (dBFS) of the 50 ms steps of the 300 ms from `from` on: where a syllable was lost. */
const steps = (log, from) => Array.from({ length: 6 }, (_, i) => levelOver(log, from + i * 50, 50));

/** Where the level a voice settled at is read: stretches from 1.5 s to 3.5 s after its first words. */
const SETTLED_FROM_MS = 1500;
const SETTLED_TO_MS = 3500;

/**
 * The level (dBFS) a voice settled at, and how far (dB) the loudest of the stretches it is read
 * from rose above it: the median of the voice's 300 ms stretches that begin every 100 ms from
 * 1.5 s to 3.5 s after `from`. Each stretch holds one whole syllable, so a voice that arrived whole
 * reads the same in all of them, within half a decibel; one that a machine short of processor
 * time cut up reads lower in some and, played faster to catch up, higher in others.
 */
function settledLevel(log, from) {
  const levels = [];
  for (let at = from + SETTLED_FROM_MS; at <= from + SETTLED_TO_MS; at += 100) levels.push(levelOver(log, at, 300));
  levels.sort((a, b) => a - b);
  const median = levels[Math.floor(levels.length / 2)];
  return { settled: median, settledSpread: levels.at(-1) - median };
}

/**
 * How syllables that began at `startedAt` reached a listener's log: their way there in ms, when
 * (wall clock, ms) the first words reached it, the level (dBFS) of their first 300 ms (one whole
 * syllable and its pause) and of the 300 ms from 2 s later on, both again in 50 ms steps, and
 * the level the voice settled at with the spread of its stretches above that (settledLevel).
 * With `fromFirstSound` the first 300 ms begin at the log's first sound instead (the first
 * packet), for a voice that began before anything could be sent. Null until the log reaches that
 * far.
 */
export function firstWords(log, startedAt, { fromFirstSound = false } = {}) {
  if (startedAt === null || log === undefined || log.length === 0 || log.at(-1).at < startedAt + 3800) return null;
  const delay = syllableDelay(log, startedAt);
  let from = startedAt + delay;
  if (fromFirstSound) from = firstAbove(log, FIRST_SOUND_DBFS, from);
  if (from === null || log.at(-1).at < from + SETTLED_TO_MS + 300) return null;
  return {
    delay,
    from,
    first: levelOver(log, from, 300),
    later: levelOver(log, from + 2000, 300),
    firstSteps: steps(log, from),
    laterSteps: steps(log, from + 2000),
    ...settledLevel(log, from),
  };
}
