// The desktop's web engine's media devices as a page sees them, for unit tests. Until the page
// has captured a medium, the list holds one entry of each kind of that medium without id or
// name; afterwards every plugged device of it, under an id salted for this start of the engine.
// Devices may be plugged in and out while the page runs; each start begins with an empty session
// storage, as the engine's does.
import { vi } from "vitest";

export type Media = "audio" | "video";

export interface PluggedDevice {
  kind: MediaDeviceKind;
  label: string;
  /** The device's name for the engine; its first place in the list unless given. */
  raw?: string;
}

export const mediaOf = (kind: MediaDeviceKind): Media => (kind === "videoinput" ? "video" : "audio");

const listed = (kind: MediaDeviceKind, deviceId: string, label: string) => ({ kind, deviceId, label, groupId: "" });

export function fakeMediaDevices(initial: PluggedDevice[], start: string) {
  sessionStorage.clear();
  const plugged: Required<PluggedDevice>[] = initial.map((d, i) => ({ ...d, raw: d.raw ?? String(i) }));
  const named = new Set<Media>();
  /** Media whose next capture fails as a camera busy elsewhere does. */
  const busy = new Set<Media>();
  const stopped: string[] = [];
  const listeners = new Set<() => void>();
  let live = 0;
  const idOf = (device: Required<PluggedDevice>) => `${start}-${device.raw}`;
  const media = {
    enumerateDevices: vi.fn(async () => {
      const kinds = [...new Set(plugged.map((d) => d.kind))];
      return [
        ...kinds.filter((kind) => !named.has(mediaOf(kind))).map((kind) => listed(kind, "", "")),
        ...plugged.filter((d) => named.has(mediaOf(d.kind))).map((d) => listed(d.kind, idOf(d), d.label)),
      ];
    }),
    getUserMedia: vi.fn(async (constraints: MediaStreamConstraints) => {
      const wanted = (Object.keys(constraints) as Media[]).filter((one) => constraints[one]);
      const found = wanted.map((one) => {
        const exact = (constraints[one] as { deviceId?: { exact?: string } }).deviceId?.exact;
        const device = plugged.find((d) => mediaOf(d.kind) === one && d.kind !== "audiooutput" && (exact === undefined || idOf(d) === exact));
        if (!device) throw new DOMException("no such device", exact === undefined ? "NotFoundError" : "OverconstrainedError");
        if (busy.delete(one)) throw new DOMException("in use", "NotReadableError");
        return device;
      });
      for (const one of wanted) named.add(one);
      live += found.length;
      const tracks = found.map((device) => ({
        kind: mediaOf(device.kind),
        label: device.label,
        stop: () => {
          live -= 1;
          stopped.push(mediaOf(device.kind));
        },
      }));
      return { getTracks: () => tracks, getVideoTracks: () => tracks.filter((t) => t.kind === "video") };
    }),
    addEventListener: (type: string, listener: () => void) => {
      if (type === "devicechange") listeners.add(listener);
    },
    removeEventListener: (type: string, listener: () => void) => {
      if (type === "devicechange") listeners.delete(listener);
    },
  };
  Object.defineProperty(navigator, "mediaDevices", { value: media, configurable: true });
  return {
    media,
    /** The devices plugged in now, in the engine's order; change it to plug and unplug. */
    plugged,
    busy,
    /** The medium of every track stopped, in order. */
    stopped,
    /** Tracks captured and not stopped. */
    live: () => live,
    /** Tells the page that the devices changed. */
    changed: () => {
      for (const listener of [...listeners]) listener();
    },
  };
}

export function unplugMediaDevices(): void {
  Reflect.deleteProperty(navigator, "mediaDevices");
}
