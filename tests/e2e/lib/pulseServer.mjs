// A PulseAudio daemon of a test's own: a private folder, one 48000 Hz null sink, no session.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./display.mjs";

/**
 * Starts the daemon; returns { folder, env (PULSE_SERVER for clients), restart(), stop() }.
 * `restart` ends the daemon and starts a new one on the same socket, as a desktop's sound server
 * restarting does: every client loses its connection.
 */
export async function startPulseServer() {
  const folder = mkdtempSync(join(tmpdir(), "velmora-pulse-"));
  const socket = join(folder, "native");
  const env = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, PULSE_SERVER: `unix:${socket}` };
  const start = async () => {
    const started = spawn(
      "pulseaudio",
      ["-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--system=no",
        "--load=module-null-sink sink_name=velmora_test rate=48000",
        `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
      { env, stdio: "ignore" },
    );
    await waitFor(() => spawnSync("pactl", ["info"], { env, stdio: "ignore" }).status === 0, "pulseaudio");
    return started;
  };
  const end = (running) =>
    new Promise((resolve) => {
      if (running.exitCode !== null || running.signalCode !== null) return resolve();
      running.once("exit", resolve);
      running.kill("SIGTERM");
    });
  let daemon = await start();
  return {
    folder,
    env: { PULSE_SERVER: env.PULSE_SERVER },
    async restart() {
      await end(daemon);
      daemon = await start();
    },
    stop() {
      daemon.kill("SIGTERM");
      rmSync(folder, { recursive: true, force: true });
    },
  };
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
