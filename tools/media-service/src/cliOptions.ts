export interface MediaServiceOptions {
  port: number;
  host: string;
  apiKey: string;
  apiSecret: string;
  testApi: boolean;
}

export const usage = "usage: run --port <port> [--host <address>] [--key <key>] [--secret <secret>] [--test-api]";

/** The key pair the development service signs with unless it is told otherwise. */
export const defaultKey = "devkey";
export const defaultSecret = "secret";

/** Reads the command line; throws with a message for the user on anything it does not know. */
export function parseCliOptions(args: string[]): MediaServiceOptions {
  const options: Partial<MediaServiceOptions> = { host: "127.0.0.1", apiKey: defaultKey, apiSecret: defaultSecret, testApi: false };
  for (let i = 0; i < args.length; i += 1) {
    const flag = args[i] as string;
    if (flag === "--test-api") {
      options.testApi = true;
      continue;
    }
    const value = args[i + 1];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    i += 1;
    switch (flag) {
      case "--port": {
        const port = Number(value);
        if (!/^\d+$/.test(value) || port > 65535) throw new Error(`--port needs a whole number from 0 to 65535, got "${value}"`);
        options.port = port;
        break;
      }
      case "--host":
        options.host = value;
        break;
      case "--key":
        options.apiKey = value;
        break;
      case "--secret":
        options.apiSecret = value;
        break;
      default:
        throw new Error(`unknown option ${flag}`);
    }
  }
  if (options.port === undefined) throw new Error("--port is required (0 picks a free one)");
  return options as MediaServiceOptions;
}
