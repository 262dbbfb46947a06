// What the sinks of a test's sound server play of one tone, heard on their monitors, wherever
// within a tenth of its pitch the way to a chosen device put it (PITCH_STRAY).
import { waitFor } from "../../e2e/lib/display.mjs";
import { toneAmplitudeNear } from "../../e2e/lib/pulseServer.mjs";

/** Of full scale: a voice's tone arrives at about a quarter; a sink that plays nothing stays at zero. */
export const HEARD = 0.02;
export const QUIET = 0.002;

/**
 * The amplitude of `hz`, or of the tone near it, on each of `sinks` (a name for each sink's name)
 * over the same `ms`; a sink that is not loaded plays nothing.
 */
export async function toneOnSinks(pulse, sinks, hz, ms = 1000) {
  const loaded = pulse.pactl("list", "short", "sinks").stdout.split("\n").map((line) => line.split("\t")[1]);
  const names = Object.keys(sinks);
  const heard = await Promise.all(
    names.map(async (name) => (loaded.includes(sinks[name]) ? toneAmplitudeNear(await pulse.record(sinks[name], ms), hz) : 0)),
  );
  return Object.fromEntries(names.map((name, i) => [name, heard[i]]));
}

/** Waits until `hz` comes out of the sink `sink` of `sinks` and out of none of the others. */
export async function waitForToneOnlyOn(pulse, sinks, sink, hz, what) {
  let last;
  await waitFor(async () => {
    last = await toneOnSinks(pulse, sinks, hz);
    return Object.entries(last).every(([name, amplitude]) => (name === sink ? amplitude > HEARD : amplitude < QUIET));
  }, `${what} on the ${sink} only`, 30_000).catch((error) => {
    throw new Error(`${error.message}; amplitudes ${JSON.stringify(last)}`);
  });
  return last;
}
