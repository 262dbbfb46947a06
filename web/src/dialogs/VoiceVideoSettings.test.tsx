import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeMediaDevices, unplugMediaDevices, type PluggedDevice } from "../../testing/fakeMediaDevices";
import { renderView, type MountedView } from "../../testing/renderView";

const plugged: PluggedDevice[] = [
  { kind: "audioinput", label: "Desk" },
  { kind: "audiooutput", label: "Speakers" },
  { kind: "videoinput", label: "Webcam" },
  { kind: "videoinput", label: "Document camera" },
];

let view: MountedView | undefined;

/** A fresh page: the modules forget what they asked the engine for. */
async function openTab() {
  vi.resetModules();
  const { VoiceVideoSettings } = await import("./VoiceVideoSettings");
  view = renderView(<VoiceVideoSettings />);
  await settle();
  return view.container;
}

/** Lets the device lists the tab asked for arrive. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function options(container: HTMLElement, field: string): string[] {
  const label = Array.from(container.querySelectorAll("label.field")).find((f) => f.firstChild?.textContent === field);
  return Array.from(label?.querySelectorAll("option") ?? []).map((option) => option.textContent ?? "");
}

async function press(container: HTMLElement, text: string) {
  const button = Array.from(container.querySelectorAll("button")).find((b) => b.textContent === text);
  expect(button, text).toBeDefined();
  await act(async () => button?.click());
  await settle();
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  view?.unmount();
  view = undefined;
  unplugMediaDevices();
});

describe("the voice tab's device lists", () => {
  it("list every camera, microphone and speaker by name as the tab opens, and leave nothing captured", async () => {
    const engine = fakeMediaDevices(plugged, "first");
    const tab = await openTab();
    expect(options(tab, "Камера")).toEqual(["По умолчанию", "Webcam", "Document camera"]);
    expect(options(tab, "Микрофон")).toEqual(["По умолчанию", "Desk"]);
    expect(options(tab, "Динамики / наушники")).toEqual(["По умолчанию", "Speakers"]);
    expect(engine.live()).toBe(0);
  });

  it("name the cameras once the preview captured one, when the engine would not name them before", async () => {
    const engine = fakeMediaDevices(plugged, "first");
    engine.busy.add("video");
    const tab = await openTab();
    expect(options(tab, "Камера")).toEqual(["По умолчанию"]);
    await press(tab, "Проверить камеру");
    expect(engine.live()).toBe(1);
    expect(options(tab, "Камера")).toEqual(["По умолчанию", "Webcam", "Document camera"]);
    await press(tab, "Выключить");
    expect(engine.live()).toBe(0);
  });

  it("follow a camera plugged in and out while the tab is open", async () => {
    const engine = fakeMediaDevices(plugged, "first");
    const tab = await openTab();
    engine.plugged.push({ kind: "videoinput", label: "Conference camera", raw: "conference" });
    await act(async () => engine.changed());
    await settle();
    expect(options(tab, "Камера")).toEqual(["По умолчанию", "Webcam", "Document camera", "Conference camera"]);
    engine.plugged.splice(2, 1);
    await act(async () => engine.changed());
    await settle();
    expect(options(tab, "Камера")).toEqual(["По умолчанию", "Document camera", "Conference camera"]);
    expect(engine.live()).toBe(0);
  });
});
