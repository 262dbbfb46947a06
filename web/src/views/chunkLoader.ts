// Fetching a chunk of the interface after the first screen, with a few more tries when it fails.
//
// The web engine remembers a module whose fetch failed for the life of the page (Chromium until
// long after the program's 102), so importing the same address again fails again at once. A
// try after a failure therefore asks for the address the engine's error names with a query
// that makes it new; the asset server and any web server ignore the query. Where the error
// names no address, the same import is asked again.

export const CHUNK_TRIES = 4;
export const CHUNK_RETRY_PAUSE_MS = 1500;

/** The last absolute address in a failed import's error, or null. */
export function failedModuleAddress(error: unknown): string | null {
  const text = error instanceof Error ? error.message : String(error);
  const found = text.match(/[a-z][a-z0-9+.-]*:\/\/[^\s"'`]+/gi);
  return found ? found[found.length - 1] : null;
}

/** The address with a query that tells this try from the earlier ones. */
export function retryAddress(address: string, attempt: number): string {
  const url = new URL(address);
  url.searchParams.set("retry", String(attempt));
  return url.href;
}

export interface ChunkLoadOptions {
  tries?: number;
  pauseMs?: number;
  /** Imports a module by its address; the page's own dynamic import unless a test gives another. */
  importAddress?: (address: string) => Promise<unknown>;
  wait?: (ms: number) => Promise<void>;
}

const importAddressNatively = (address: string): Promise<unknown> => import(/* @vite-ignore */ address);
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Resolves to the chunk's module; rejects with the last failure once every try has failed. */
export async function loadChunk<T>(load: () => Promise<T>, options: ChunkLoadOptions = {}): Promise<T> {
  const { tries = CHUNK_TRIES, pauseMs = CHUNK_RETRY_PAUSE_MS, importAddress = importAddressNatively, wait = pause } = options;
  let lastError: unknown;
  for (let attempt = 0; attempt < tries; attempt += 1) {
    if (attempt > 0) await wait(pauseMs);
    try {
      if (attempt === 0) return await load();
      const address = failedModuleAddress(lastError);
      return (await (address ? importAddress(retryAddress(address, attempt)) : load())) as T;
    } catch (error) {
      lastError = error;
      console.warn("a chunk of the interface did not load", error);
    }
  }
  throw lastError;
}
