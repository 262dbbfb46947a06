// The device ids the web engine has listed since it started. Within one start an id stays with its
// device, so a chosen id seen earlier and not listed now means the device was unplugged; only an
// id never seen in this start can be one the engine renamed at its start. The page's session
// storage lives as long as the engine's page, a reload after a renderer crash included, and a
// new start begins with none.

const KEY = "vlm.seenDevices";

let seen: Set<string> | null = null;

function session(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function load(): Set<string> {
  if (seen) return seen;
  seen = new Set();
  try {
    const stored: unknown = JSON.parse(session()?.getItem(KEY) ?? "[]");
    if (Array.isArray(stored)) for (const id of stored) if (typeof id === "string") seen.add(id);
  } catch {
    // Unreadable: this page starts over, as a new start would.
  }
  return seen;
}

/** Notes the ids of a device list the engine gave. */
export function noteListed(devices: readonly Pick<MediaDeviceInfo, "deviceId">[]): void {
  const ids = load();
  const before = ids.size;
  for (const { deviceId } of devices) if (deviceId !== "") ids.add(deviceId);
  if (ids.size === before) return;
  try {
    session()?.setItem(KEY, JSON.stringify([...ids]));
  } catch {
    // Full or switched off: the page goes on with what it holds in memory.
  }
}

/** Whether a list of this start has named `id`. */
export function seenThisStart(id: string): boolean {
  return load().has(id);
}
