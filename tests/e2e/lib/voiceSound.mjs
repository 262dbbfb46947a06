// A sound a speech denoiser keeps, for fake microphones. A denoiser takes a steady sound for
// noise: a pure tone, and even a steady harmonic one, is all but removed by GTCRN. This one is
// syllables instead: 0.2 s of a voiced sound whose pitch falls from 240 to 180 Hz, with falling
// harmonics, then 0.1 s of silence, over and over.

export const SYLLABLE_PERIOD_S = 0.3;
const SYLLABLE_S = 0.2;
const HARMONICS = 12;

/** The sample (-1 to 1) at `t` seconds. */
export function syllables(t) {
  const within = t % SYLLABLE_PERIOD_S;
  if (within > SYLLABLE_S) return 0;
  const envelope = Math.sin((Math.PI * within) / SYLLABLE_S);
  // The phase of a pitch of 240 - 300 x Hz at x seconds into the syllable.
  const phase = 2 * Math.PI * (240 * within - 150 * within * within);
  let sample = 0;
  for (let k = 1; k <= HARMONICS; k += 1) sample += Math.sin(k * phase) / k;
  return 0.15 * envelope * sample;
}
