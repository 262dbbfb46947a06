// Debian's Chromium, headless, driven by playwright-core. The flags keep it from reaching for the
// network on its own (this machine has none) and let it run as root.
import { chromium } from "playwright-core";

export const chromiumPath = process.env.VELMORA_CHROMIUM ?? "/usr/bin/chromium";

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** What lets a browser's WebRTC use loopback addresses, the only ones a media test may use. */
export const loopbackWebRtcFlags = ["--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns"];

/** Launches the browser; `extraArgs` are added to the common flags. */
export function launchChromium(extraArgs = []) {
  return chromium.launch({ executablePath: chromiumPath, args: [...chromiumArgs, ...extraArgs] });
}
