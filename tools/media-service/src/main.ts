import { parseCliOptions, usage } from "./cliOptions.ts";
import { startMediaService } from "./service.ts";

async function main(): Promise<void> {
  let options;
  try {
    options = parseCliOptions(process.argv.slice(2));
  } catch (err) {
    console.error((err as Error).message);
    console.error(usage);
    process.exit(2);
  }
  const service = await startMediaService(options);
  console.log(`listening on ${service.url}`);
  const stop = (): void => {
    void service.close().then(() => process.exit(0));
  };
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
}

void main();
