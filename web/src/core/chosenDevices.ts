// The microphone, speakers and camera the user chose, found again in the browser's device list.
// The desktop's web engine gives every device a new id at every start, so an id alone would name
// nothing after a restart. With each choice the device's label and its place among devices of the
// same label are kept; a stored id that this start has never listed is looked up by them, and the
// id found is stored in its place. An id this start has listed keeps naming its device: when it
// is not listed now, the device was unplugged and is absent, however many of its kind and name
// are plugged in. A browser that keeps its ids finds the stored id itself.
import { noteListed, seenThisStart } from "./seenDevices";
import { settingsStore, type DeviceField, type DeviceMark, type Settings } from "./settingsModule";

type ListedDevice = Pick<MediaDeviceInfo, "kind" | "deviceId" | "label">;

export const DEVICE_KINDS: Readonly<Record<DeviceField, MediaDeviceKind>> = {
  inputDevice: "audioinput",
  outputDevice: "audiooutput",
  videoDevice: "videoinput",
};

/** "default" for the sound devices, empty for the camera: the system's choice. */
export function isSystemChoice(id: string): boolean {
  return id === "" || id === "default";
}

/**
 * The devices of one kind a user can choose, each id once: not the browser's own "default" and
 * "communications" entries, nor the id-less entries it lists before the page may capture.
 */
function choosable(devices: readonly ListedDevice[], kind: MediaDeviceKind): ListedDevice[] {
  const seen = new Set<string>();
  return devices.filter((device) => {
    if (device.kind !== kind || device.deviceId === "" || device.deviceId === "default" || device.deviceId === "communications") {
      return false;
    }
    if (seen.has(device.deviceId)) return false;
    seen.add(device.deviceId);
    return true;
  });
}

/** Whether the list names its devices of `kind`; this engine names them once the page may capture. */
export function namesDevices(devices: readonly ListedDevice[], kind: MediaDeviceKind): boolean {
  return choosable(devices, kind).some((device) => device.label !== "");
}

/** What identifies a listed device across starts; null for one that is not listed or has no name. */
export function markOf(devices: readonly ListedDevice[], kind: MediaDeviceKind, id: string): DeviceMark | null {
  const listed = choosable(devices, kind);
  const device = listed.find((candidate) => candidate.deviceId === id);
  if (!device || device.label === "") return null;
  const place = listed.filter((candidate) => candidate.label === device.label).indexOf(device);
  return { id, label: device.label, place };
}

/**
 * The listed id of a stored choice: the stored id while it is listed; else, when no list of this
 * start named the stored id, the device its mark names (same label, same place among devices of
 * that label); null when the device is absent. A mark kept for another id says nothing of this
 * one.
 */
export function findChosen(devices: readonly ListedDevice[], kind: MediaDeviceKind, stored: string, mark: DeviceMark | null): string | null {
  const listed = choosable(devices, kind);
  if (listed.some((device) => device.deviceId === stored)) return stored;
  if (!mark || mark.id !== stored || mark.label === "" || seenThisStart(stored)) return null;
  return listed.filter((device) => device.label === mark.label)[mark.place]?.deviceId ?? null;
}

function isMark(value: unknown): value is DeviceMark {
  if (value === null || typeof value !== "object") return false;
  const { id, label, place } = value as Record<string, unknown>;
  return typeof id === "string" && typeof label === "string" && Number.isInteger(place) && (place as number) >= 0;
}

/** The stored mark of a choice, if a well-formed one is stored. */
export function storedMark(settings: Pick<Settings, "deviceMarks">, field: DeviceField): DeviceMark | null {
  const mark: unknown = settings.deviceMarks[field];
  return isMark(mark) ? mark : null;
}

/** The name the stored choice of `field` had when it was chosen; empty when none was kept. */
export function rememberedName(settings: Pick<Settings, DeviceField | "deviceMarks">, field: DeviceField): string {
  const mark = storedMark(settings, field);
  return mark !== null && mark.id === settings[field] ? mark.label : "";
}

/** The settings change that chooses `id` for `field`, with what identifies it in `devices`. */
export function choiceOf(field: DeviceField, id: string, devices: readonly ListedDevice[]): Partial<Settings> {
  const marks = { ...settingsStore.getState().deviceMarks };
  const mark = isSystemChoice(id) ? null : markOf(devices, DEVICE_KINDS[field], id);
  if (mark) marks[field] = mark;
  else delete marks[field];
  return { [field]: id, deviceMarks: marks };
}

/**
 * Stores the id under which `devices` list the stored choice, with its mark, when either changed;
 * a choice that is absent stays stored as it was, to be found when the device is back.
 */
export function adoptListedDevice(field: DeviceField, devices: readonly ListedDevice[]): string | null {
  const settings = settingsStore.getState();
  const stored = settings[field];
  if (isSystemChoice(stored)) return stored;
  const kind = DEVICE_KINDS[field];
  const mark = storedMark(settings, field);
  const found = findChosen(devices, kind, stored, mark);
  if (found === null) return null;
  const fresh = markOf(devices, kind, found);
  const same = fresh === null || (mark !== null && mark.id === fresh.id && mark.label === fresh.label && mark.place === fresh.place);
  if (found !== stored || !same) {
    settings.set({ [field]: found, deviceMarks: { ...settings.deviceMarks, ...(fresh ? { [field]: fresh } : {}) } });
  }
  return found;
}

type CaptureMedia = "audio" | "video";

const MEDIA_KINDS: Readonly<Record<CaptureMedia, readonly MediaDeviceKind[]>> = {
  audio: ["audioinput", "audiooutput"],
  video: ["videoinput"],
};

/** One request per page for the right to capture, which is what makes this engine name devices. */
const captureRights = new Map<CaptureMedia, Promise<void>>();

/**
 * Captures `media` once per page and stops what it got at once: the capture is only wanted for
 * the names it makes the engine give, and must leave no camera or microphone on.
 */
function askCaptureRight(media: CaptureMedia): Promise<void> {
  let asked = captureRights.get(media);
  if (!asked) {
    asked = navigator.mediaDevices.getUserMedia({ [media]: true }).then(
      (stream) => {
        for (const track of stream.getTracks()) track.stop();
      },
      () => {
        // No device of that kind, or refused: the list stays without names.
      },
    );
    captureRights.set(media, asked);
  }
  return asked;
}

/** The browser's device list, its ids noted as seen in this start. */
async function listDevices(): Promise<MediaDeviceInfo[]> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  noteListed(devices);
  return devices;
}

/**
 * The browser's device list with names for each of `media` it lists devices of: for each one
 * still unnamed, the right to capture it is asked for once per page, all of them at the same time,
 * and the list read again. The desktop grants that right without asking.
 */
export async function namedDevices(media: readonly CaptureMedia[] = ["audio", "video"]): Promise<MediaDeviceInfo[]> {
  const devices = await listDevices();
  const unnamed = media.filter((one) => {
    const kinds = MEDIA_KINDS[one];
    return devices.some((device) => kinds.includes(device.kind)) && !kinds.some((kind) => namesDevices(devices, kind));
  });
  if (unnamed.length === 0) return devices;
  await Promise.all(unnamed.map(askCaptureRight));
  return listDevices();
}

/**
 * The id under which the browser lists the stored choice of `field` now (storing it when it
 * changed), the system's choice as it is stored, or null when the chosen device is absent. A list
 * the browser cannot give leaves the stored id as the answer.
 */
export async function findChosenDevice(field: DeviceField): Promise<string | null> {
  const stored = settingsStore.getState()[field];
  if (isSystemChoice(stored)) return stored;
  const kind = DEVICE_KINDS[field];
  let devices: MediaDeviceInfo[];
  try {
    devices = await listDevices();
    if (findChosen(devices, kind, stored, storedMark(settingsStore.getState(), field)) === null && !namesDevices(devices, kind)) {
      devices = await namedDevices([kind === "videoinput" ? "video" : "audio"]);
    }
  } catch {
    return stored;
  }
  return adoptListedDevice(field, devices);
}

/**
 * The id to capture the stored choice of `field` under: the one the browser lists it under now,
 * else the stored id, whose refusal by the capture then tells that the device is absent.
 */
export async function deviceToCapture(field: DeviceField): Promise<string> {
  return (await findChosenDevice(field)) ?? settingsStore.getState()[field];
}
