import { describe, expect, it } from "vitest";
import { deviceOptions, meterPosition, mouseButtonKey } from "./mediaDeviceOptions";

const device = (kind: MediaDeviceKind, deviceId: string, label = "") => ({ kind, deviceId, label });

describe("device options", () => {
  it("keeps one kind, skips the browser's default, names unlabelled devices and drops repeats", () => {
    const list = [
      device("audioinput", "default", "Default"),
      device("audioinput", "mic-1", "USB"),
      device("audioinput", "mic-2"),
      device("audioinput", "mic-1", "USB again"),
      device("audiooutput", "out-1", "Speakers"),
      device("videoinput", ""),
    ];
    expect(deviceOptions(list, "audioinput", "Микрофон")).toEqual([
      { value: "mic-1", label: "USB" },
      { value: "mic-2", label: "Микрофон" },
    ]);
    expect(deviceOptions(list, "videoinput", "Камера")).toEqual([]);
  });

  it("copes with hundreds of devices", () => {
    const list = Array.from({ length: 500 }, (_, i) => device("videoinput", "cam-" + i));
    expect(deviceOptions(list, "videoinput", "Камера")).toHaveLength(500);
  });
});

describe("meter and keys", () => {
  it.each([
    [-100, 0],
    [-55, 45],
    [0, 100],
    [-150, 0],
    [12, 100],
    [Number.NaN, 0],
  ])("the level %d dB stands at %d %%", (level, position) => {
    expect(meterPosition(level)).toBe(position);
  });

  it.each([
    [0, null],
    [1, null],
    [2, null],
    [3, "Mouse3"],
    [4, "Mouse4"],
  ])("mouse button %d becomes %s", (button, key) => {
    expect(mouseButtonKey(button)).toBe(key);
  });
});
