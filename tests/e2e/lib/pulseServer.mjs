// A PulseAudio daemon of a test's own: a private folder, 48000 Hz null sinks (one unless told),
// no session; and ways to listen to what a sink plays, through its monitor.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./display.mjs";

const RATE = 48000;

/**
 * Starts the daemon with the null sinks `sinks` ([name, description]; the first is the default)
 * and, with `microphoneHz`, a source that plays a sine tone of that frequency as a microphone
 * would; `sources` ([name, description, hz]; the first is the default) gives several such
 * microphones, told apart by their descriptions. Returns { folder, env (PULSE_SERVER for
 * clients), pactl(...args), record(sink, ms), recording(sink, ms), removeSink(name),
 * addSink(name), restart(), stop() }. `restart` ends the
 * daemon and starts a new one on the same socket, as a desktop's sound server restarting does:
 * every client loses its connection.
 */
export async function startPulseServer({ sinks = [["velmora_test", "velmora_test"]], microphoneHz, sources = [] } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "velmora-pulse-"));
  const socket = join(folder, "native");
  const env = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, PULSE_SERVER: `unix:${socket}` };
  const descriptions = new Map(sinks);
  const sinkModule = (name) => `module-null-sink sink_name=${name} rate=${RATE} sink_properties=device.description=${descriptions.get(name)}`;
  const modules = sinks.map(([name]) => `--load=${sinkModule(name)}`);
  if (microphoneHz) modules.push(`--load=module-sine-source source_name=velmora_microphone rate=${RATE} frequency=${microphoneHz}`);
  for (const [name, description, hz] of sources) {
    modules.push(`--load=module-sine-source source_name=${name} source_properties=device.description=${description} rate=${RATE} frequency=${hz}`);
  }
  const pactl = (...args) => spawnSync("pactl", args, { env, encoding: "utf8" });
  const start = async () => {
    const started = spawn(
      "pulseaudio",
      ["-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--system=no", ...modules,
        `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
      { env, stdio: "ignore" },
    );
    await waitFor(() => pactl("info").status === 0, "pulseaudio");
    pactl("set-default-sink", sinks[0][0]);
    if (sources.length > 0) pactl("set-default-source", sources[0][0]);
    return started;
  };
  const end = (running) =>
    new Promise((resolve) => {
      if (running.exitCode !== null || running.signalCode !== null) return resolve();
      running.once("exit", resolve);
      running.kill("SIGTERM");
    });
  let daemon = await start();
  // The monitor delivers samples (silence too) every few milliseconds once the recorder is
  // connected, so the first of them says the recording has begun; a recorder that never
  // connects is ended after half a minute.
  const recording = (sink, ms) => {
    const recorder = spawn("parec", [`--device=${sink}.monitor`, "--raw", "--format=s16le", `--rate=${RATE}`, "--channels=1", "--latency-msec=20"], {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    let begin;
    const started = new Promise((resolve) => {
      begin = resolve;
    });
    const neverStarted = setTimeout(() => recorder.kill("SIGTERM"), 30_000);
    const samples = new Promise((resolve, reject) => {
      const chunks = [];
      recorder.stdout.on("data", (chunk) => {
        if (chunks.length === 0) {
          clearTimeout(neverStarted);
          setTimeout(() => recorder.kill("SIGTERM"), ms);
          begin();
        }
        chunks.push(chunk);
      });
      recorder.on("error", reject);
      recorder.on("close", () => {
        clearTimeout(neverStarted);
        begin();
        const bytes = Buffer.concat(chunks);
        resolve(new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 2)));
      });
    });
    return { started, samples };
  };
  return {
    folder,
    env: { PULSE_SERVER: env.PULSE_SERVER },
    pactl,
    /**
     * What the sink played over `ms` milliseconds from when its recording began: mono 16-bit
     * samples of its monitor.
     */
    record(sink, ms) {
      return recording(sink, ms).samples;
    },
    /**
     * A recording of the sink's monitor as `record` makes it: `started` settles once the first
     * samples came (what is played from then on is in it), `samples` with the samples.
     */
    recording,
    /** Takes the sink away, as unplugging a device does. */
    removeSink(name) {
      const line = pactl("list", "short", "modules").stdout.split("\n").find((l) => l.includes(`sink_name=${name} `));
      if (line) pactl("unload-module", line.split("\t")[0]);
    },
    /** Brings a sink of `sinks` back under its old name, as plugging the device in again does. */
    addSink(name) {
      pactl("load-module", ...sinkModule(name).split(" "));
    },
    async restart() {
      await end(daemon);
      daemon = await start();
    },
    /** Ends the daemon and removes its folder once it has ended (it writes there until then). */
    async stop() {
      await end(daemon);
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** The amplitude (0 to 1 of full scale) of a tone of `hz` in 16-bit samples at 48000 Hz. */
export function toneAmplitude(samples, hz) {
  if (samples.length === 0) return 0;
  // Goertzel's recurrence: the samples' Fourier term at `hz`, one multiplication a sample.
  const coefficient = 2 * Math.cos((2 * Math.PI * hz) / RATE);
  let previous = 0;
  let beforePrevious = 0;
  for (let i = 0; i < samples.length; i += 1) {
    const current = samples[i] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return (2 * Math.sqrt(Math.max(0, power))) / samples.length / 32768;
}

/**
 * How far the pitch of a sound played on a chosen device may stray: the web engine plays the
 * page's mix there through a media element, whose renderer keeps the mix's clock and the device's
 * together by resampling up to a tenth faster or slower. On a busy machine it stays at that bound
 * for seconds, and a note of 392 Hz arrives at 431 Hz.
 */
export const PITCH_STRAY = 0.1;

/**
 * The amplitude (0 to 1 of full scale) of the strongest tone within `stray` (a fraction) of `hz`
 * in 16-bit samples at 48000 Hz: a tone of `hz` whose pitch its way to the sink may have moved.
 */
export function toneAmplitudeNear(samples, hz, stray = PITCH_STRAY) {
  if (samples.length === 0) return 0;
  // Half the spacing of the samples' Fourier terms: no tone between two tries loses a tenth.
  const step = RATE / samples.length / 2;
  let strongest = 0;
  for (let tried = hz * (1 - stray) - step; tried <= hz * (1 + stray) + step; tried += step) {
    strongest = Math.max(strongest, toneAmplitude(samples, tried));
  }
  return strongest;
}

/** A sine tone of 48000 Hz stereo 16-bit samples at a quarter of full scale, as a WAV file. */
export function writeTone(path, frequencyHz, seconds) {
  writeSound(path, seconds, (t) => 0.25 * Math.sin(2 * Math.PI * frequencyHz * t));
}

/**
 * A sound of `seconds` as a WAV file of 48000 Hz stereo 16-bit samples; `sampleAt(t)` gives the
 * sample (-1 to 1) at `t` seconds.
 */
export function writeSound(path, seconds, sampleAt) {
  const frames = Math.round(seconds * 48000);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i += 1) {
    const value = Math.round(32767 * Math.max(-1, Math.min(1, sampleAt(i / 48000))));
    data.writeInt16LE(value, i * 4);
    data.writeInt16LE(value, i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(192000, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}
