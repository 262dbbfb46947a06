// The voice and video tab in a real browser against the development service, with Chromium's
// fake microphone and camera: devices listed, every control stored at once, the meter moving
// with the fake tone during the microphone test, the push-to-talk key capture, and the camera
// preview with a camera and without one; long lists of unnamed devices and a chosen microphone
// that goes away.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium } from "./lib/chromium.mjs";
import { screenshotFolder } from "./lib/program.mjs";
import { waitFor } from "./lib/display.mjs";
import { buildWeb, signUp, startDevService, startPreview } from "./lib/webPage.mjs";

const PASSWORD = "secret-42";

let service;
let preview;
let withDevices;
let withoutDevices;
let page;

const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("vlm.settings") ?? "{}"));
const widthOf = (selector) =>
  page.evaluate((s) => {
    const element = document.querySelector(s);
    return element ? Math.round((parseFloat(getComputedStyle(element).width) / element.parentElement.clientWidth) * 100) : null;
  }, selector);
const leftOf = (selector) =>
  page.evaluate((s) => {
    const element = document.querySelector(s);
    return Math.round((parseFloat(getComputedStyle(element).left) / element.parentElement.clientWidth) * 100);
  }, selector);

async function openVoiceTab(target) {
  await target.locator(".user-panel .icon-btn[title='Настройки']").click();
  await target.locator(".settings-nav button.on", { hasText: "Голос и видео" }).waitFor();
  await target.locator(".settings-inner h2", { hasText: "Голос и видео" }).waitFor();
}

async function newPage(browser, login) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(10_000);
  const created = await context.newPage();
  created.on("pageerror", (error) => assert.fail("page error: " + error.message));
  await signUp(created, preview.url, { login, displayName: login, password: PASSWORD });
  return created;
}

async function screenshot(name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, "settings-" + name + ".png"), animations: "disabled" });
}

before(async () => {
  service = await startDevService({ dataFile: join(mkdtempSync(join(tmpdir(), "velmora-voice-settings-")), "state.json") });
  preview = await startPreview(buildWeb(service.url));
  withDevices = await launchChromium([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--autoplay-policy=no-user-gesture-required",
  ]);
  withoutDevices = await launchChromium(["--use-fake-ui-for-media-stream"]);
  page = await newPage(withDevices, "alice");
  await openVoiceTab(page);
});

after(async () => {
  await withDevices?.close();
  await withoutDevices?.close();
  await preview?.stop();
  await service?.stop();
});

test("the selects list the fake devices and store the choice; volumes and switches are stored at once", async () => {
  const microphone = page.locator(".field", { hasText: "Микрофон" }).locator("select").first();
  await waitFor(async () => (await microphone.locator("option").count()) > 1, "the fake microphones listed");
  const first = await microphone.locator("option").nth(0);
  assert.equal(await first.textContent(), "По умолчанию");
  assert.equal(await first.getAttribute("value"), "default");
  const chosen = await microphone.locator("option").nth(1).getAttribute("value");
  await microphone.selectOption(chosen);
  assert.equal((await stored()).inputDevice, chosen);
  await microphone.selectOption("default");

  const volume = page.locator(".field", { hasText: "Громкость микрофона" });
  assert.equal((await volume.textContent()).trim(), "Громкость микрофона: 100%");
  await volume.locator("input").fill("150");
  assert.equal((await volume.textContent()).trim(), "Громкость микрофона: 150%");
  assert.equal((await stored()).inputVolume, 150);

  await page.locator(".seg button", { hasText: "Лёгкая" }).click();
  assert.equal((await stored()).noise, "rnnoise");
  await page.locator(".check", { hasText: "Эхоподавление" }).locator("input").uncheck();
  assert.equal((await stored()).echoCancel, false);
  await page.locator(".field", { hasText: "Качество демонстрации экрана" }).locator("select").selectOption("1440p60");
  assert.equal((await stored()).screenQuality, "1440p60");
  await page.locator(".check", { hasText: "Передавать звук" }).locator("input").uncheck();
  assert.equal((await stored()).screenAudio, false);
});

test("the meter is empty with its mark at the stored sensitivity; the threshold range shows only while manual", async () => {
  assert.equal(await widthOf(".meter-fill"), 0);
  assert.equal(await leftOf(".meter-thr"), 45);
  assert.equal(await page.locator(".meter input[type=range]").count(), 0);
  assert.match(await page.locator(".field", { hasText: "Чувствительность ввода" }).textContent(), /Нажми «Проверить микрофон», чтобы увидеть уровень\./);
  await page.locator(".check", { hasText: "Автоматически" }).locator("input").uncheck();
  assert.equal((await stored()).autoSensitivity, false);
  await page.locator(".meter input[type=range]").fill("-30");
  assert.equal((await stored()).sensitivity, -30);
  assert.equal(await leftOf(".meter-thr"), 70);
});

test("the microphone test moves the meter with the fake tone and stops again", async () => {
  await page.getByRole("button", { name: "Проверить микрофон" }).click();
  await page.getByRole("button", { name: "Остановить проверку" }).waitFor();
  assert.equal(await page.locator(".mic-test .muted").textContent(), "Говори — ты слышишь себя так, как тебя услышат друзья");
  await waitFor(async () => (await widthOf(".meter-fill")) > 0, "the meter moving", 15_000);
  await screenshot("voice-test");
  // A changed denoiser restarts the test: the meter starts over from empty and moves again.
  await page.evaluate(() => {
    window.__emptied = false;
    const fill = document.querySelector(".meter-fill");
    new MutationObserver(() => {
      if (fill.style.width === "0%") window.__emptied = true;
    }).observe(fill, { attributes: true });
  });
  await page.locator(".seg button", { hasText: "Выключено" }).click();
  assert.equal((await stored()).noise, "off");
  await waitFor(() => page.evaluate(() => window.__emptied), "the test restarted");
  await waitFor(async () => (await widthOf(".meter-fill")) > 0, "the meter moving after the restart", 15_000);
  await page.getByRole("button", { name: "Остановить проверку" }).click();
  await page.getByRole("button", { name: "Проверить микрофон" }).waitFor();
});

test("push-to-talk key capture: Escape keeps the key, clicks pass, keys and side buttons are taken", async () => {
  await page.locator(".seg button", { hasText: "Режим рации (push-to-talk)" }).click();
  assert.equal((await stored()).voiceMode, "ptt");
  assert.equal(await page.locator(".meter").count(), 0);
  const key = page.locator(".keybind");
  assert.equal(await key.textContent(), "V");

  await key.click();
  assert.equal(await key.textContent(), "Нажми клавишу…");
  assert.match(await key.getAttribute("class"), /capturing/);
  await page.locator(".settings-inner h2").click();
  assert.equal(await key.textContent(), "Нажми клавишу…");
  await page.keyboard.press("Escape");
  assert.equal(await key.textContent(), "V");
  assert.equal(await page.locator(".settings").count(), 1, "Escape while waiting leaves the settings open");
  assert.equal((await stored()).pttKey ?? "KeyV", "KeyV");

  await key.click();
  await page.keyboard.press("KeyB");
  assert.equal(await key.textContent(), "B");
  assert.equal((await stored()).pttKey, "KeyB");

  for (const [button, label] of [[3, "Мышь 3"], [4, "Мышь 4"]]) {
    await key.click();
    await page.evaluate((b) => document.body.dispatchEvent(new MouseEvent("mousedown", { button: b, bubbles: true })), button);
    assert.equal(await key.textContent(), label);
    assert.equal((await stored()).pttKey, "Mouse" + button);
  }

  const release = page.locator(".field", { hasText: "Задержка отпускания" });
  assert.equal((await release.textContent()).trim(), "Задержка отпускания: 200 мс");
  await release.locator("input").fill("37");
  assert.equal((await stored()).pttRelease % 20, 0);
  await release.locator("input").press("End");
  assert.equal((await stored()).pttRelease, 1000);

  // The two fields start on one line, and the slider sits on the key button's middle line.
  const rect = (locator) => locator.evaluate((element) => {
    const { top, bottom } = element.getBoundingClientRect();
    return { top, middle: (top + bottom) / 2 };
  });
  const keyField = page.locator(".field", { hasText: "Клавиша рации" });
  const [keyTop, releaseTop, button, slider] = await Promise.all([rect(keyField), rect(release), rect(key), rect(release.locator("input"))]);
  assert.ok(Math.abs(keyTop.top - releaseTop.top) < 0.5, `labels at ${keyTop.top} and ${releaseTop.top}`);
  assert.ok(Math.abs(button.middle - slider.middle) < 1, `button middle ${button.middle}, slider middle ${slider.middle}`);
  await screenshot("voice-ptt");
});

test("the camera preview shows the fake camera and stops; without a camera it says so", async () => {
  await page.getByRole("button", { name: "Проверить камеру" }).click();
  await waitFor(() => page.evaluate(() => (document.querySelector(".cam-preview video")?.videoWidth ?? 0) > 0), "the camera picture");
  assert.match(await page.locator(".cam-preview video").getAttribute("class"), /mirror/);
  await screenshot("voice");
  await page.getByRole("button", { name: "Выключить", exact: true }).click();
  await page.locator(".cam-preview", { hasText: "Предпросмотр камеры" }).waitFor();

  const bare = await newPage(withoutDevices, "bob");
  await openVoiceTab(bare);
  await bare.getByRole("button", { name: "Проверить камеру" }).click();
  await bare.locator(".toast.error", { hasText: "Камера недоступна" }).waitFor();
  assert.equal(await bare.locator(".cam-preview video").count(), 0);
  await bare.context().close();
});

test("hundreds of unnamed devices are listed by their fallback names; a chosen microphone that goes away stays chosen, the default one standing in", async () => {
  const carol = await newPage(withDevices, "carol");
  await carol.evaluate(() => {
    window.__devices = Array.from({ length: 300 }, (_, i) => ({
      kind: i % 2 ? "audiooutput" : "audioinput",
      deviceId: "device-" + i,
      groupId: "",
      label: "",
    }));
    navigator.mediaDevices.enumerateDevices = async () => window.__devices;
  });
  await openVoiceTab(carol);
  const microphone = carol.locator(".field", { hasText: "Микрофон" }).locator("select").first();
  const output = carol.locator(".field", { hasText: "Динамики / наушники" }).locator("select");
  const labels = (select) => select.locator("option").evaluateAll((options) => options.map((o) => o.textContent));
  await waitFor(async () => (await microphone.locator("option").count()) === 151, "150 microphones after the default");
  assert.deepEqual(await labels(microphone), ["По умолчанию", ...Array(150).fill("Микрофон")]);
  assert.deepEqual(await labels(output), ["По умолчанию", ...Array(150).fill("Устройство вывода")]);

  // The chosen microphone is unplugged: it stays the choice, shown first, and nothing else is used.
  await microphone.selectOption("device-4");
  await carol.evaluate(() => {
    window.__devices = window.__devices.filter((device) => device.deviceId !== "device-4");
    navigator.mediaDevices.dispatchEvent(new Event("devicechange"));
  });
  await waitFor(async () => (await microphone.locator("option").nth(1).getAttribute("value")) === "device-4", "the gone device kept");
  assert.equal(await microphone.inputValue(), "device-4");
  assert.equal(await microphone.locator("option[value='device-4']").count(), 1);
  assert.equal(await carol.evaluate(() => JSON.parse(localStorage.getItem("vlm.settings")).inputDevice), "device-4");
  // Tested while it is away, the default microphone is heard instead, with a notice.
  await carol.getByRole("button", { name: "Проверить микрофон" }).click();
  await carol.locator(".toast.error", { hasText: "Не удалось включить выбранный микрофон — звук идёт с микрофона по умолчанию" }).waitFor();
  await carol.getByRole("button", { name: "Остановить проверку" }).click();
  assert.equal(await microphone.inputValue(), "device-4");
  await carol.context().close();
});
