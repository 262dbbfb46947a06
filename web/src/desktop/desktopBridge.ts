// Everything that needs the desktop host stands behind `isDesktop`; in a browser it does nothing.

import { isDesktop } from "./bridgeClient";

export { isDesktop };

/**
 * Desktop start-up, called once by the root component after it has connected the gateway.
 * Outside the desktop there is nothing to start; the host-side pieces (links, updates, the
 * global push-to-talk shortcut) hook in here.
 */
export function initDesktop(): void {
  if (!isDesktop) return;
}
