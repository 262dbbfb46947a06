// The camera list of the real program's voice tab, across two starts on one data folder, with
// the web engine's two fake cameras. The engine names its cameras, and gives them ids, only once
// the page has captured one, and gives them new ids at each start: the tab lists both by name as
// it opens and leaves no camera on; the second one chosen is found again after the restart,
// listed beside the other and captured by the preview. Whether a camera is on is read from the
// engine itself: its video capture service runs while a camera is open and ends a few seconds
// after the last one closed. The cameras stay on this machine, but the file runs with the media
// tests inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { descendantProcesses, evaluate, launchProgram, makeUserFolders, reloadSignedIn, savePageScreenshot } from "../e2e/lib/program.mjs";
import { temporaryFolder } from "../e2e/lib/temporaryFolder.mjs";
import { registerAccount, startDevService } from "../e2e/lib/webPage.mjs";
import { chooseInField, clickInProgram, openSettingsTab, shownInField } from "./lib/programRoom.mjs";

// Without the flag that grants capture without asking: it also changes how the engine names its
// devices. The program's own permission handling grants the capture.
const FLAGS = "--disable-gpu --use-fake-device-for-media-stream=device-count=2 --autoplay-policy=no-user-gesture-required";
const CAMERAS = ["fake_device_0", "fake_device_1"];
const CAMERA_FIELD = "Камера";
const FALLBACK_NAMES = ["Камера", "Микрофон", "Устройство вывода"];

let service;
let serviceFolder;
let display;
let userFolders;
let token;
let program;
let client;

before(async () => {
  serviceFolder = temporaryFolder("velmora-camera-list-");
  service = await startDevService({ dataFile: join(serviceFolder, "state.json") });
  display = await startDisplay({ windowManager: true });
  userFolders = makeUserFolders();
  token = await registerAccount(service.url, { login: "alice", displayName: "Алиса", password: "secret-42" });
});

after(async () => {
  await stopProgram();
  await display?.stop();
  await service?.stop();
  if (userFolders) rmSync(userFolders.root, { recursive: true, force: true });
  if (serviceFolder) rmSync(serviceFolder, { recursive: true, force: true });
});

async function startProgram() {
  program = await launchProgram(display, { folders: userFolders, env: { QTWEBENGINE_CHROMIUM_FLAGS: FLAGS } });
  client = await program.connect();
}

async function stopProgram() {
  await client?.close();
  await program?.stop();
  client = undefined;
  program = undefined;
}

/** Whether the web engine's video capture service runs: it does while a camera is open. */
function videoCaptureRuns() {
  return descendantProcesses(program.pid).some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "latin1").includes("video_capture.mojom.VideoCaptureService");
    } catch {
      return false;
    }
  });
}

const noCameraOn = (when) => waitFor(() => !videoCaptureRuns(), `no camera on ${when}`, 30_000);

/** Saves what the page shows with the camera part of the tab scrolled into view. */
async function screenshotCameras(name) {
  await evaluate(client, `document.querySelector(".cam-preview").scrollIntoView({ block: "center" }); true`);
  await savePageScreenshot(client, name);
}

const storedSettings = () => evaluate(client, `JSON.parse(localStorage.getItem("vlm.settings") ?? "{}")`);

/**
 * Opens the voice tab and waits until its camera select shows `chosen` among both cameras, each
 * listed once by its name.
 */
async function openVoiceTabWithCameras(chosen) {
  await openSettingsTab(client, "Голос и видео");
  const wanted = JSON.stringify({ chosen, options: ["По умолчанию", ...CAMERAS] });
  let shown;
  await waitFor(async () => {
    shown = JSON.stringify(await shownInField(client, CAMERA_FIELD));
    return shown === wanted;
  }, "both cameras listed").catch((error) => {
    throw new Error(`${error.message}; the camera select shows ${shown}`);
  });
  // The settings page fades in over 0.15 s.
  await waitFor(() => evaluate(client, `document.querySelector(".settings")?.getAnimations().length === 0`), "the settings page shown");
}

/** Every select of the voice tab names its devices: none is shown under the fallback name. */
async function assertEveryDeviceNamed() {
  for (const field of ["Микрофон", "Динамики / наушники", CAMERA_FIELD]) {
    const { options } = await shownInField(client, field);
    assert.ok(options.length > 1 && !options.some((option) => FALLBACK_NAMES.includes(option)), `${field}: ${JSON.stringify(options)}`);
  }
}

let firstStartId;

test("first start: the tab lists both cameras by name as it opens, leaves none on, and the second is chosen", async (t) => {
  t.after(stopProgram);
  await startProgram();
  await reloadSignedIn(client, service.url, token);
  await openVoiceTabWithCameras("По умолчанию");
  await assertEveryDeviceNamed();
  await noCameraOn("after the tab opened");

  assert.ok(await chooseInField(client, CAMERA_FIELD, CAMERAS[1]));
  const stored = await storedSettings();
  firstStartId = stored.videoDevice;
  assert.ok(firstStartId, "a camera id stored");
  assert.equal(stored.deviceMarks.videoDevice.label, CAMERAS[1]);
  assert.equal((await shownInField(client, CAMERA_FIELD)).chosen, CAMERAS[1]);
  await screenshotCameras("program-camera-list-1");
});

test("second start on the same data: both cameras listed, the chosen one found under its new id and previewed", async (t) => {
  assert.ok(firstStartId, "the first start chose a camera");
  t.after(stopProgram);
  await startProgram();
  await waitFor(() => evaluate(client, `document.querySelector(".guildbar") !== null`), "the signed-in view", 30_000);
  // The chosen camera is the listed one, not a second entry under the name it had.
  await openVoiceTabWithCameras(CAMERAS[1]);
  await assertEveryDeviceNamed();
  const renamed = (await storedSettings()).videoDevice;
  assert.notEqual(renamed, firstStartId, "the engine gave the camera a new id");
  assert.equal(await evaluate(client, `Array.from(document.querySelectorAll("select")).some((s) => s.value === ${JSON.stringify(renamed)})`), true);
  await noCameraOn("after the tab opened");

  assert.ok(await clickInProgram(client, ".btn", "Проверить камеру"));
  let preview;
  await waitFor(async () => {
    preview = await evaluate(
      client,
      `(() => {
        const video = document.querySelector(".cam-preview video");
        const track = video?.srcObject?.getVideoTracks()[0];
        return track ? { label: track.label, deviceId: track.getSettings().deviceId, width: video.videoWidth } : null;
      })()`,
    );
    return preview !== null && preview.width > 0;
  }, "the camera preview");
  assert.deepEqual(preview, { label: CAMERAS[1], deviceId: renamed, width: preview.width });
  assert.equal(videoCaptureRuns(), true, "the engine's video capture runs while the preview shows");
  await screenshotCameras("program-camera-list-2");

  assert.ok(await clickInProgram(client, ".btn", "Выключить"));
  await noCameraOn("after the preview stopped");
  assert.deepEqual((await shownInField(client, CAMERA_FIELD)).options, ["По умолчанию", ...CAMERAS]);
});
