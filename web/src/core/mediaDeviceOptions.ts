// What the voice tab's device selects offer, and where the level meter draws a value.

export interface DeviceOption {
  value: string;
  label: string;
}

/**
 * The devices of one kind after the "default" entry the select already has. A device without a
 * label (no permission yet) is named by the fallback; the browser's own "default" is skipped.
 * The list may hold hundreds of entries; repeated ids are shown once.
 */
export function deviceOptions(
  devices: readonly Pick<MediaDeviceInfo, "kind" | "deviceId" | "label">[],
  kind: MediaDeviceKind,
  fallbackLabel: string,
): DeviceOption[] {
  const seen = new Set<string>();
  const options: DeviceOption[] = [];
  for (const device of devices) {
    if (device.kind !== kind || device.deviceId === "default" || device.deviceId === "") continue;
    if (seen.has(device.deviceId)) continue;
    seen.add(device.deviceId);
    options.push({ value: device.deviceId, label: device.label || fallbackLabel });
  }
  return options;
}

/** A level in dB as a position on the meter, in percent of its width. */
export function meterPosition(decibels: number): number {
  if (!Number.isFinite(decibels)) return 0;
  return Math.min(100, Math.max(0, decibels + 100));
}

/** The push-to-talk code a mouse button becomes, or null for the buttons that click (0 to 2). */
export function mouseButtonKey(button: number): string | null {
  return Number.isInteger(button) && button >= 3 ? "Mouse" + button : null;
}
