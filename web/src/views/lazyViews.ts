// The views the first screen does not show come as one chunk, fetched right after that screen
// has been painted (at once when a sign-in token promises the main view). A chunk that fails to
// load is tried a few more times with a pause; after the last try the user gets the standard
// notice, and the next call (a change of the connection, a dialog asked for, the window focused
// again, the network back) starts over instead of remembering the failure.
import { useSyncExternalStore } from "react";
import { showError } from "../core/gatewayClient";
import { NETWORK_ERROR_TEXT } from "../core/serverApi";
import { loadChunk } from "./chunkLoader";

export type LaterViews = typeof import("./laterViews");

let laterViews: LaterViews | null = null;
let loading: Promise<void> | undefined;
const listeners = new Set<() => void>();

/** Starts fetching the later views unless they are here or on their way; calls share one fetch. */
export function fetchLaterViews(): void {
  if (laterViews || loading) return;
  loading = loadChunk(() => import("./laterViews")).then(
    (module) => {
      laterViews = module;
      loading = undefined;
      for (const listener of listeners) listener();
    },
    (error: unknown) => {
      loading = undefined;
      console.error("the later views did not load", error);
      showError(new Error(NETWORK_ERROR_TEXT));
      tryAgainOnReturn();
    },
  );
}

/** After a fetch that gave up: the connection coming back, or the user coming back to the window, tries again. */
function tryAgainOnReturn(): void {
  const again = () => {
    window.removeEventListener("online", again);
    window.removeEventListener("focus", again);
    fetchLaterViews();
  };
  window.addEventListener("online", again);
  window.addEventListener("focus", again);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * The later views once their chunk is here, else null. Not a suspending lazy component: a
 * boundary that showed its fallback holds the content back for a while after it arrives, and the
 * main view should show the moment it can.
 */
export function useLaterViews(): LaterViews | null {
  return useSyncExternalStore(subscribe, () => laterViews);
}
