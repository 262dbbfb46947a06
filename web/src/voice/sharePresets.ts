// Frame rate and bit rate of a stream, by the quality setting: one table for a browser share and
// one for the desktop's native share.
import type { ScreenQuality } from "../core/settingsModule";

export interface ScreenPreset {
  width: number;
  height: number;
  fps: number;
  bitrate: number;
}

/** Browser shares, by the quality setting. */
export const screenPresets: Readonly<Record<ScreenQuality, ScreenPreset>> = {
  "720p30": { width: 1280, height: 720, fps: 30, bitrate: 2_500_000 },
  "1080p30": { width: 1920, height: 1080, fps: 30, bitrate: 4_500_000 },
  "1080p60": { width: 1920, height: 1080, fps: 60, bitrate: 7_000_000 },
  "1440p60": { width: 2560, height: 1440, fps: 60, bitrate: 10_000_000 },
};

/** Native shares stream the source at its captured size; only the rate and bit rate are chosen. */
export const nativeSharePresets: Readonly<Record<ScreenQuality, { fps: number; bitrate: number }>> = {
  "720p30": { fps: 30, bitrate: 2_500_000 },
  "1080p30": { fps: 30, bitrate: 5_000_000 },
  "1080p60": { fps: 60, bitrate: 8_000_000 },
  "1440p60": { fps: 60, bitrate: 12_000_000 },
};
