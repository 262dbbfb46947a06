import type { DevServiceOptions } from "./devService.ts";

export const usage =
  "usage: run --port <port> [--data <file>] [--updates <dir>] [--files <dir>] [--web <dir>] " +
  "[--livekit-url <url>] [--livekit-key <key>] [--livekit-secret <secret>] [--ping-interval-ms <ms>]";

function integer(flag: string, text: string, min: number, max: number): number {
  const value = Number(text);
  if (!/^\d+$/.test(text) || value < min || value > max) {
    throw new Error(`${flag} needs a whole number from ${min} to ${max}, got "${text}"`);
  }
  return value;
}

/** Reads the command line; throws with a message for the user on anything it does not know. */
export function parseCliOptions(args: string[]): DevServiceOptions {
  const options: DevServiceOptions = {};
  for (let i = 0; i < args.length; i += 1) {
    const flag = args[i] as string;
    const value = args[i + 1];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    i += 1;
    switch (flag) {
      case "--port":
        options.port = integer(flag, value, 0, 65535);
        break;
      case "--data":
        options.dataFile = value;
        break;
      case "--updates":
        options.updatesDir = value;
        break;
      case "--files":
        options.filesDir = value;
        break;
      case "--web":
        options.webDir = value;
        break;
      case "--livekit-url":
        options.livekitUrl = value;
        break;
      case "--livekit-key":
        options.livekitKey = value;
        break;
      case "--livekit-secret":
        options.livekitSecret = value;
        break;
      case "--ping-interval-ms":
        options.pingIntervalMs = integer(flag, value, 1, 3_600_000);
        break;
      default:
        throw new Error(`unknown option ${flag}`);
    }
  }
  if (options.port === undefined) throw new Error("--port is required (0 picks a free one)");
  return options;
}
