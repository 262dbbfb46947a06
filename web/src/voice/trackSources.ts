// The media library, loaded with the first join rather than with the first screen. Whatever reads a
// room's track sources or classes runs only once a room exists, so it reads them from the library
// already loaded.
import type * as LiveKit from "livekit-client";

let library: typeof LiveKit | null = null;

export async function loadLiveKit(): Promise<typeof LiveKit> {
  library ??= await import("livekit-client");
  return library;
}

/** The loaded library; a room, and so the library, exists whenever this is called. */
export function liveKit(): typeof LiveKit {
  if (!library) throw new Error("the media library is used before it was loaded");
  return library;
}

export function trackSources(): typeof LiveKit.Track.Source {
  return liveKit().Track.Source;
}
