import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeMediaDevices as engine, unplugMediaDevices } from "../../testing/fakeMediaDevices";

type Kind = MediaDeviceKind;
const device = (kind: Kind, deviceId: string, label: string) => ({ kind, deviceId, label, groupId: "" });

/** A fresh page load: the modules read local storage again and forget what they asked for. */
async function loadPage() {
  vi.resetModules();
  const settings = await import("./settingsModule");
  const chosen = await import("./chosenDevices");
  return { ...settings, ...chosen };
}

describe("finding a chosen device in the list", () => {
  const mark = (id: string, label: string, place = 0) => ({ id, label, place });
  it.each([
    {
      name: "the stored id still listed, as a browser keeps it",
      kind: "audiooutput" as Kind,
      list: [device("audiooutput", "out-a", "Speakers"), device("audiooutput", "out-b", "Headphones")],
      stored: "out-b",
      mark: null,
      found: "out-b",
    },
    {
      name: "new ids after a restart: found by its label",
      kind: "audiooutput" as Kind,
      list: [device("audiooutput", "new-a", "Speakers"), device("audiooutput", "new-b", "Headphones")],
      stored: "old-b",
      mark: mark("old-b", "Headphones"),
      found: "new-b",
    },
    {
      name: "two devices of one label: the second is found by its place",
      kind: "audioinput" as Kind,
      list: [device("audioinput", "new-a", "USB Mic"), device("audioinput", "new-x", "Desk"), device("audioinput", "new-b", "USB Mic")],
      stored: "old-b",
      mark: mark("old-b", "USB Mic", 1),
      found: "new-b",
    },
    {
      name: "two devices of one label, one of them gone: the second is not there",
      kind: "audioinput" as Kind,
      list: [device("audioinput", "new-a", "USB Mic")],
      stored: "old-b",
      mark: mark("old-b", "USB Mic", 1),
      found: null,
    },
    {
      name: "the browser's default entries and repeated ids take no place",
      kind: "audioinput" as Kind,
      list: [
        device("audioinput", "default", "USB Mic"),
        device("audioinput", "communications", "USB Mic"),
        device("audioinput", "new-a", "USB Mic"),
        device("audioinput", "new-a", "USB Mic"),
        device("audioinput", "new-b", "USB Mic"),
      ],
      stored: "old-b",
      mark: mark("old-b", "USB Mic", 1),
      found: "new-b",
    },
    {
      name: "unplugged: no device of its label",
      kind: "audiooutput" as Kind,
      list: [device("audiooutput", "new-a", "Speakers")],
      stored: "old-b",
      mark: mark("old-b", "Headphones"),
      found: null,
    },
    {
      name: "a device of the label but of another kind",
      kind: "audiooutput" as Kind,
      list: [device("audioinput", "new-b", "Headphones")],
      stored: "old-b",
      mark: mark("old-b", "Headphones"),
      found: null,
    },
    {
      name: "a mark kept for another id says nothing of this one",
      kind: "audiooutput" as Kind,
      list: [device("audiooutput", "new-b", "Headphones")],
      stored: "old-c",
      mark: mark("old-b", "Headphones"),
      found: null,
    },
    {
      name: "an id alone, stored before marks were kept",
      kind: "audiooutput" as Kind,
      list: [device("audiooutput", "new-b", "Headphones")],
      stored: "old-b",
      mark: null,
      found: null,
    },
    {
      name: "the list before the page may capture: no ids, no names",
      kind: "audiooutput" as Kind,
      list: [device("audiooutput", "", "")],
      stored: "old-b",
      mark: mark("old-b", "Headphones"),
      found: null,
    },
  ])("$name", async ({ list, kind, stored, mark: storedMark, found }) => {
    const { findChosen } = await loadPage();
    expect(findChosen(list, kind, stored, storedMark)).toBe(found);
  });

  it.each([
    ["a mark", { id: "out-1", label: "Headphones", place: 1 }, { id: "out-1", label: "Headphones", place: 1 }],
    ["a text", "out-1", null],
    ["a mark without a label", { id: "out-1", place: 0 }, null],
    ["a negative place", { id: "out-1", label: "Headphones", place: -1 }, null],
    ["a place that is not a whole number", { id: "out-1", label: "Headphones", place: 0.5 }, null],
    ["null", null, null],
  ])("a stored mark that is %s reads as %j", async (_what, stored, read) => {
    const { storedMark } = await loadPage();
    expect(storedMark({ deviceMarks: { outputDevice: stored } } as never, "outputDevice")).toEqual(read);
  });

  it.each([
    ["its own mark", "out-1", "Headphones"],
    ["a mark kept for another id", "out-2", ""],
    ["no mark", "out-3", ""],
  ])("a choice with %s is remembered by the name %j", async (_what, outputDevice, name) => {
    const { rememberedName } = await loadPage();
    const marks = { outputDevice: { id: "out-1", label: "Headphones", place: 0 } };
    const settings = { inputDevice: "default", outputDevice, videoDevice: "", deviceMarks: outputDevice === "out-3" ? {} : marks };
    expect(rememberedName(settings, "outputDevice")).toBe(name);
  });

  it("marks a device by its label and its place among devices of that label", async () => {
    const { markOf } = await loadPage();
    const list = [device("videoinput", "cam-a", "Webcam"), device("videoinput", "cam-x", "Other"), device("videoinput", "cam-b", "Webcam")];
    expect(markOf(list, "videoinput", "cam-b")).toEqual({ id: "cam-b", label: "Webcam", place: 1 });
    expect(markOf(list, "videoinput", "cam-x")).toEqual({ id: "cam-x", label: "Other", place: 0 });
    expect(markOf([device("videoinput", "cam-a", "")], "videoinput", "cam-a")).toBeNull();
    expect(markOf(list, "videoinput", "cam-gone")).toBeNull();
  });
});

describe("the chosen devices after a restart of the desktop's web engine", () => {
  const devices = [
    { kind: "audioinput" as Kind, label: "Desk" },
    { kind: "audioinput" as Kind, label: "Headset" },
    { kind: "audiooutput" as Kind, label: "Speakers" },
    { kind: "audiooutput" as Kind, label: "Headphones" },
    { kind: "videoinput" as Kind, label: "Webcam" },
  ];

  beforeEach(() => localStorage.clear());
  afterEach(unplugMediaDevices);

  /** The first start: the voice tab's list, named, and the headset, headphones and webcam chosen in it. */
  async function chooseOnFirstStart() {
    engine(devices, "first");
    const page = await loadPage();
    const named = await page.namedDevices();
    expect(named.map((d) => d.label)).toEqual(expect.arrayContaining(["Headphones", "Webcam"]));
    const { set } = page.settingsStore.getState();
    set(page.choiceOf("inputDevice", "first-1", named));
    set(page.choiceOf("outputDevice", "first-3", named));
    set(page.choiceOf("videoDevice", "first-4", named));
  }

  it.each([
    { field: "inputDevice" as const, media: "audio", found: "second-1" },
    { field: "outputDevice" as const, media: "audio", found: "second-3" },
    { field: "videoDevice" as const, media: "video", found: "second-4" },
  ])("$field is found under its new id and stored so, the page asking to capture $media once", async ({ field, media, found }) => {
    await chooseOnFirstStart();
    const second = engine(devices, "second");
    const page = await loadPage();
    await expect(page.findChosenDevice(field)).resolves.toBe(found);
    await expect(page.findChosenDevice(field)).resolves.toBe(found);
    expect(second.media.getUserMedia).toHaveBeenCalledTimes(1);
    expect(second.stopped).toEqual([media]);
    const stored = JSON.parse(localStorage.getItem(page.SETTINGS_KEY) ?? "{}");
    expect(stored[field]).toBe(found);
    expect(stored.deviceMarks[field]).toMatchObject({ id: found });
  });

  it("an unplugged device stays chosen and is found when it is back; the page asks to capture once", async () => {
    await chooseOnFirstStart();
    const without = devices.filter((d) => d.label !== "Headphones");
    const second = engine(without, "second");
    const page = await loadPage();
    await expect(page.findChosenDevice("outputDevice")).resolves.toBeNull();
    await expect(page.findChosenDevice("outputDevice")).resolves.toBeNull();
    expect(page.settingsStore.getState().outputDevice).toBe("first-3");
    expect(second.media.getUserMedia).toHaveBeenCalledTimes(1);

    const third = engine(devices, "third");
    const next = await loadPage();
    await expect(next.findChosenDevice("outputDevice")).resolves.toBe("third-3");
    expect(third.media.getUserMedia).toHaveBeenCalledTimes(1);
  });

  it("the system's choice needs no list, and a list the browser cannot give leaves the stored id", async () => {
    const { media } = engine(devices, "first");
    const page = await loadPage();
    await expect(page.findChosenDevice("inputDevice")).resolves.toBe("default");
    await expect(page.findChosenDevice("videoDevice")).resolves.toBe("");
    expect(media.enumerateDevices).not.toHaveBeenCalled();
    page.settingsStore.getState().set({ outputDevice: "kept" });
    media.enumerateDevices.mockRejectedValue(new Error("no list"));
    await expect(page.findChosenDevice("outputDevice")).resolves.toBe("kept");
  });

  it("choosing the system's choice forgets the mark", async () => {
    await chooseOnFirstStart();
    const page = await loadPage();
    page.settingsStore.getState().set(page.choiceOf("outputDevice", "default", []));
    expect(page.settingsStore.getState().deviceMarks).not.toHaveProperty("outputDevice");
    expect(page.settingsStore.getState().deviceMarks).toHaveProperty("inputDevice");
  });
});

describe("one start of the desktop's web engine", () => {
  beforeEach(() => localStorage.clear());
  afterEach(unplugMediaDevices);

  it("the voice tab's list names cameras and sound devices at once, and leaves nothing captured", async () => {
    const running = engine(
      [
        { kind: "audioinput", label: "Desk" },
        { kind: "audiooutput", label: "Speakers" },
        { kind: "videoinput", label: "Webcam" },
        { kind: "videoinput", label: "Document camera" },
      ],
      "first",
    );
    const page = await loadPage();
    const list = await page.namedDevices();
    expect(list.map((d) => [d.kind, d.label, d.deviceId !== ""])).toEqual([
      ["audioinput", "Desk", true],
      ["audiooutput", "Speakers", true],
      ["videoinput", "Webcam", true],
      ["videoinput", "Document camera", true],
    ]);
    expect(running.live()).toBe(0);
    expect(running.stopped.sort()).toEqual(["audio", "video"]);
    await page.namedDevices();
    expect(running.media.getUserMedia).toHaveBeenCalledTimes(2);
  });

  it.each([
    { what: "no camera", plugged: [{ kind: "audioinput" as Kind, label: "Desk" }], asked: [{ audio: true }] },
    { what: "only a camera", plugged: [{ kind: "videoinput" as Kind, label: "Webcam" }], asked: [{ video: true }] },
  ])("with $what only what is there is captured", async ({ plugged, asked }) => {
    const running = engine(plugged, "first");
    const page = await loadPage();
    expect((await page.namedDevices()).every((d) => d.label !== "")).toBe(true);
    expect(running.media.getUserMedia.mock.calls.map(([constraints]) => constraints)).toEqual(asked);
  });

  // Speakers are named once a microphone was captured: a microphone stands beside them.
  const twins = (kind: Kind) => [
    { kind: "audioinput" as Kind, label: "Desk", raw: "desk" },
    { kind, label: "Built-in", raw: "built-in" },
    { kind, label: "Twin", raw: "a" },
    { kind, label: "Twin", raw: "b" },
  ];
  const fields = [
    { field: "inputDevice" as const, kind: "audioinput" as Kind },
    { field: "outputDevice" as const, kind: "audiooutput" as Kind },
    { field: "videoDevice" as const, kind: "videoinput" as Kind },
  ];
  const unpluggings = [
    { chosen: "b", standIn: "c", how: "the second twin unplugged and another one of its name plugged in at its place" },
    { chosen: "a", standIn: "b", how: "the first twin unplugged, the second moving up to its place" },
  ];

  it.each(fields.flatMap((f) => unpluggings.map((u) => ({ ...f, ...u }))))(
    "$field: $how is absent, also after a reload; back, it is found; the next start finds it by name",
    async ({ field, kind, chosen, standIn }) => {
      const first = engine(twins(kind), "first");
      let page = await loadPage();
      page.settingsStore.getState().set(page.choiceOf(field, `first-${chosen}`, await page.namedDevices()));
      await expect(page.findChosenDevice(field)).resolves.toBe(`first-${chosen}`);

      const unplugged = first.plugged.splice(first.plugged.findIndex((d) => d.raw === chosen), 1);
      if (!first.plugged.some((d) => d.raw === standIn)) first.plugged.push({ kind, label: "Twin", raw: standIn });
      await expect(page.findChosenDevice(field)).resolves.toBeNull();
      expect(page.settingsStore.getState()[field]).toBe(`first-${chosen}`);
      // The renderer restarted: the page loads again in the same start of the engine.
      page = await loadPage();
      await expect(page.findChosenDevice(field)).resolves.toBeNull();

      first.plugged.push(...unplugged);
      await expect(page.findChosenDevice(field)).resolves.toBe(`first-${chosen}`);

      // The program starts again with the devices as they are now, in the order they came.
      engine(first.plugged, "second");
      page = await loadPage();
      await expect(page.findChosenDevice(field)).resolves.toBe(`second-${chosen}`);
    },
  );

  it("a chosen device absent when the engine started is found by its name once plugged in", async () => {
    engine(twins("audiooutput"), "first");
    let page = await loadPage();
    page.settingsStore.getState().set(page.choiceOf("outputDevice", "first-b", await page.namedDevices()));
    const second = engine(twins("audiooutput").filter((d) => d.raw !== "b"), "second");
    page = await loadPage();
    await expect(page.findChosenDevice("outputDevice")).resolves.toBeNull();
    second.plugged.push({ kind: "audiooutput", label: "Twin", raw: "b" });
    await expect(page.findChosenDevice("outputDevice")).resolves.toBe("second-b");
    expect(page.settingsStore.getState().outputDevice).toBe("second-b");
  });
});
