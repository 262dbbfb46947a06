// The user's own settings tabs in a real browser against the development service: every control
// writes its field to the stored settings at once, the profile reaches the server (and a second
// user) and keeps hostile texts as plain text, the avatar's size limit holds before anything is
// sent, and the password change shows the server's refusal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pngImage } from "./lib/pngImage.mjs";
import { screenshotFolder } from "./lib/program.mjs";
import {
  api,
  buildWeb,
  launchBrowser,
  readServiceState,
  registerAccount,
  signUp,
  startDevService,
  startPreview,
  waitForServiceState,
} from "./lib/webPage.mjs";

const PASSWORD = "secret-42";
const AVATAR_MAX_BYTES = 8 * 1024 * 1024;
const HOSTILE = '<img src=x onerror="window.__injected=1"><b>жирный</b>'.repeat(200).slice(0, 10_000);

let dataFile;
let service;
let preview;
let browser;
let page;
let aliceId;

const aliceRecord = () => Object.values(readServiceState(dataFile).accounts).find((a) => a.user.username === "alice");
const aliceWhere = (check, what) => waitForServiceState(dataFile, (state) => {
  const account = Object.values(state.accounts).find((a) => a.user.username === "alice");
  return account && check(account.user) ? account : undefined;
}, what);
const storedSettings = () => page.evaluate(() => JSON.parse(localStorage.getItem("vlm.settings") ?? "{}"));
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent.trim()));

async function screenshot(name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, "settings-" + name + ".png"), animations: "disabled" });
}

async function openTab(label) {
  if ((await page.locator(".settings").count()) === 0) {
    await page.locator(".user-panel .icon-btn[title='Настройки']").click();
  }
  await page.locator(".settings-nav button", { hasText: label }).click();
  await page.locator(".settings-nav button.on", { hasText: label }).waitFor();
}

/** Waits for the toast with `text` and says whether it is an error. */
async function toastKind(text) {
  const toast = page.locator(".toast", { hasText: text });
  await toast.waitFor();
  return (await toast.getAttribute("class")).includes("error") ? "error" : "info";
}

async function chooseAvatar(bytes) {
  await page.locator(".pe-avatar input[type=file]").setInputFiles({ name: "me.png", mimeType: "image/png", buffer: bytes });
}

/** A real PNG picture padded with trailing bytes to exactly `size` bytes. */
function pictureOfSize(size) {
  const png = pngImage(4, 4, [200, 40, 90]);
  const bytes = Buffer.alloc(size);
  png.copy(bytes);
  return bytes;
}

before(async () => {
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-settings-")), "state.json");
  service = await startDevService({ dataFile });
  preview = await startPreview(buildWeb(service.url));
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(10_000);
  page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  await signUp(page, preview.url, { login: "alice", displayName: "Алиса", password: PASSWORD });
  aliceId = (await aliceWhere(() => true, "alice in the data file")).user.id;
});

after(async () => {
  await browser?.close();
  await preview?.stop();
  await service?.stop();
});

test("profile texts: limits hold, markup stays text, blank names are refused, saves reach a second user", async () => {
  // Bob shares a guild with Alice, so her changes reach him through the gateway.
  const aliceToken = await page.evaluate(() => localStorage.getItem("vlm.token"));
  await api(service.url, aliceToken, "POST", "/guilds", { name: "Общий" });
  const guild = await waitForServiceState(dataFile, (state) => Object.values(state.guilds)[0], "the guild");
  const bobToken = await registerAccount(service.url, { login: "bob", displayName: "Боб", password: PASSWORD });
  await api(service.url, bobToken, "POST", "/invites/" + guild.invite_code);
  // Bob listens on his own gateway connection, from a page of his own.
  const bobPage = await browser.newPage();
  await bobPage.evaluate((url) => {
    window.userUpdates = [];
    const socket = new WebSocket(url);
    socket.onmessage = (event) => {
      const frame = JSON.parse(event.data);
      if (frame.t === "user_update") window.userUpdates.push(frame.d);
    };
    return new Promise((resolve) => (socket.onopen = resolve));
  }, service.url.replace(/^http/, "ws") + "/ws?token=" + encodeURIComponent(bobToken));

  await openTab("Мой профиль");
  const fields = page.locator(".pe-fields");
  const name = fields.locator(".field", { hasText: "Отображаемое имя" });
  const status = fields.locator(".field", { hasText: "Статус" });
  const about = fields.locator("textarea.about-input");
  assert.equal(await name.locator("input").inputValue(), "Алиса");
  assert.equal(await status.locator("input").getAttribute("placeholder"), "Чем занят?");

  // Unchanged or blank names cannot be saved; the status starts saveable only once changed.
  const saveName = name.getByRole("button", { name: "Сохранить" });
  const saveStatus = status.getByRole("button", { name: "Сохранить" });
  assert.equal(await saveName.isDisabled(), true);
  assert.equal(await saveStatus.isDisabled(), true);
  await name.locator("input").fill("     ");
  assert.equal(await saveName.isDisabled(), true);
  // The card shows the login while the typed name is empty.
  await name.locator("input").fill("");
  assert.equal(await page.locator(".pe-name").textContent(), "alice");

  // Hostile texts of 10,000 characters are cut at each field's limit and shown as typed.
  for (const [input, limit] of [[name.locator("input"), 32], [status.locator("input"), 64]]) {
    await input.fill(HOSTILE);
    assert.equal((await input.inputValue()).length, limit);
  }
  assert.equal(await page.locator(".pe-name").textContent(), HOSTILE.slice(0, 32));
  assert.equal(await page.locator(".pe-status").textContent(), HOSTILE.slice(0, 64));
  await saveName.click();
  assert.equal(await toastKind("Сохранено"), "info");
  await aliceWhere((user) => user.display_name === HOSTILE.slice(0, 32).trim(), "the name saved");
  await saveStatus.click();
  await aliceWhere((user) => user.status === HOSTILE.slice(0, 64), "the status saved");

  // The about text is saved when the field is left, not while typing.
  await about.fill(HOSTILE);
  assert.equal((await about.inputValue()).length, 190);
  assert.equal(await page.locator(".pe-about").textContent(), "Обо мне" + HOSTILE.slice(0, 190));
  assert.equal(await fields.locator(".muted.small").textContent(), "190/190 · сохраняется автоматически");
  assert.equal(await page.locator(".pe-card img, .pe-card b").count(), 0);
  await page.waitForTimeout(300);
  assert.equal(aliceRecord().user.about, "");
  await name.locator("input").focus();
  await aliceWhere((user) => user.about === HOSTILE.slice(0, 190), "the about text saved on leaving it");
  assert.equal(await page.evaluate(() => window.__injected), undefined);

  // Once the saved status comes back over the gateway the button compares against it; an empty
  // status may be saved.
  await saveStatus.waitFor({ state: "attached" });
  await page.waitForFunction(() => document.querySelectorAll(".pe-fields button.primary")[1].disabled);
  await status.locator("input").fill("");
  await saveStatus.click();
  await aliceWhere((user) => user.status === "", "the status emptied");

  // Bob heard of each change through the gateway.
  await bobPage.waitForFunction(
    ([id, name]) => window.userUpdates.some((user) => user.id === id && user.display_name === name),
    [aliceId, HOSTILE.slice(0, 32).trim()],
  );
  await bobPage.close();

  // The card as the stylesheet draws it: 260 px at the left with the fields in the rest; the
  // avatar raised 36 px into the 80 px banner, with its ring and its "Сменить" hint around the
  // avatar alone.
  const box = (selector) =>
    page.locator(selector).first().evaluate((element) => {
      const { x, y, width, height } = element.getBoundingClientRect();
      return { x: Math.round(x), y: Math.round(y), w: Math.round(width), h: Math.round(height) };
    });
  const [edit, card, fieldsBox, banner, label, avatar, hint] = await Promise.all(
    [".profile-edit", ".pe-card", ".pe-fields", ".pe-banner", ".pe-avatar", ".pe-avatar .avatar", ".pe-avatar-hint"].map(box),
  );
  assert.deepEqual([card.x, card.w], [edit.x, 260], "the card at the left, 260 px wide");
  const gap = await page.locator(".profile-edit").evaluate((e) => parseFloat(getComputedStyle(e).columnGap));
  assert.deepEqual([fieldsBox.x, fieldsBox.w], [card.x + 260 + gap, edit.w - 260 - gap], "the fields beside it, in the rest");
  assert.equal(banner.h, 80);
  assert.deepEqual([avatar.w, avatar.h], [86, 86]);
  assert.deepEqual(label, avatar, "the avatar's label is the avatar's box");
  assert.deepEqual(hint, avatar, "the hint covers the avatar");
  assert.equal(avatar.y, banner.y + banner.h - 36, "the avatar raised 36 px into the banner");
  assert.equal(avatar.x, card.x + 1 + 16);
  assert.equal(await page.locator(".pe-avatar").evaluate((e) => getComputedStyle(e).boxShadow), "rgb(16, 16, 16) 0px 0px 0px 5px");
  await page.locator(".pe-avatar").hover();
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".pe-avatar-hint")).opacity === "1");
  await page.mouse.move(0, 0);
  await screenshot("profile");
});

test("name and banner colours save from their rows; the first banner entry is the name's colour", async () => {
  await openTab("Мой профиль");
  const rows = page.locator(".pe-fields .colors");
  assert.equal(await rows.nth(0).locator(".color").count(), 9);
  assert.deepEqual(
    (await rows.nth(1).locator(".color").evaluateAll((nodes) => nodes.map((n) => n.title))).slice(0, 2),
    ["Как цвет ника", "#0f2a1b"],
  );
  await rows.nth(0).locator(".color").nth(2).click();
  await aliceWhere((user) => user.color === "#22c1a4", "the name colour saved");
  await rows.nth(0).locator(".color.on[title='#22c1a4']").waitFor();
  // The name-colour entry of the banner row and the card's banner follow the saved colour.
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".pe-banner")).backgroundColor === "rgb(34, 193, 164)");

  await rows.nth(1).locator(".color").nth(3).click();
  await aliceWhere((user) => user.banner === "#2a1640", "the banner saved");
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".pe-banner")).backgroundColor === "rgb(42, 22, 64)");
  await rows.nth(1).locator(".color").nth(0).click();
  await aliceWhere((user) => user.banner === "", "the banner back to the name's colour");
  await rows.nth(1).locator(".color.on[title='Как цвет ника']").waitFor();
});

test("an avatar over 8 MiB is refused before sending; one of exactly 8 MiB is taken and can be removed", async () => {
  await openTab("Мой профиль");
  const uploadsBefore = Object.keys(readServiceState(dataFile).uploads).length;
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  await chooseAvatar(pictureOfSize(AVATAR_MAX_BYTES + 1));
  assert.equal(await toastKind("Аватар до 8 МБ"), "error");
  assert.deepEqual(requests.filter((url) => url.includes("/api/")), []);
  assert.equal(Object.keys(readServiceState(dataFile).uploads).length, uploadsBefore);

  await chooseAvatar(pictureOfSize(AVATAR_MAX_BYTES));
  const saved = await aliceWhere((user) => user.avatar, "the avatar saved");
  assert.equal(readServiceState(dataFile).uploads[saved.user.avatar].size, AVATAR_MAX_BYTES);
  await page.locator(".pe-avatar .avatar img").waitFor();
  await screenshot("profile-avatar");
  await page.getByRole("button", { name: "Убрать аватар" }).click();
  await aliceWhere((user) => user.avatar === null, "the avatar removed");
  await page.getByRole("button", { name: "Убрать аватар" }).waitFor({ state: "detached" });
});

test("a wrong old password shows the server's text and keeps the fields; a right one empties them", async () => {
  await openTab("Мой профиль");
  const [oldField, newField] = [page.getByPlaceholder("Старый пароль"), page.getByPlaceholder("Новый пароль")];
  const change = page.getByRole("button", { name: "Сменить", exact: true });
  assert.equal(await change.isDisabled(), true);
  await oldField.fill("not-the-password");
  await newField.fill("12345");
  assert.equal(await change.isDisabled(), true);
  await newField.fill("123456");
  await change.click();
  assert.equal(await toastKind("Неверный текущий пароль"), "error");
  assert.equal(await oldField.inputValue(), "not-the-password");
  assert.equal(await newField.inputValue(), "123456");

  await oldField.fill(PASSWORD);
  await newField.fill("new-secret-7");
  await change.click();
  assert.equal(await toastKind("Пароль изменён"), "info");
  assert.equal(await oldField.inputValue(), "");
  assert.equal(await newField.inputValue(), "");
  // The new password signs in; the old one no longer does.
  const signIn = (password) =>
    fetch(service.url + "/api/auth/login", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ username: "alice", password }),
    }).then((response) => response.status);
  assert.equal(await signIn("new-secret-7"), 200);
  assert.notEqual(await signIn(PASSWORD), 200);
});

test("a theme card sets the accent at once and stores it", async () => {
  await openTab("Оформление");
  assert.deepEqual(await texts(page.locator(".theme-name")), ["Зелёный", "Синий", "Фиолетовый", "Оранжевый", "Белый"]);
  assert.equal(await page.locator(".theme-card.on .theme-name").textContent(), "Зелёный");
  await page.locator(".theme-card", { hasText: "Синий" }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "blue");
  assert.equal((await storedSettings()).theme, "blue");
  await page.locator(".theme-card.on", { hasText: "Синий" }).waitFor();
  await screenshot("look");
});

test("the sounds tab stores its switch and volume, lists every preview and reports notification outcomes", async () => {
  await openTab("Звуки");
  const volume = page.locator(".field", { hasText: "Громкость звуков" });
  assert.equal((await volume.textContent()).trim(), "Громкость звуков: 70%");
  await volume.locator("input").fill("35");
  assert.equal((await volume.textContent()).trim(), "Громкость звуков: 35%");
  assert.equal((await storedSettings()).soundVolume, 0.35);
  await page.locator(".check", { hasText: "Звуки интерфейса" }).locator("input").uncheck();
  assert.equal((await storedSettings()).sounds, false);
  const previews = await texts(page.locator(".sound-grid .btn"));
  assert.equal(previews.length, 13);
  assert.equal(previews[0], "▶ Вход в канал");
  assert.equal(previews[12], "▶ Обрыв связи");
  // A preview with sounds off plays nothing and breaks nothing.
  await page.locator(".sound-grid .btn").first().click();
  await screenshot("sounds");

  const notify = page.getByRole("button", { name: "Разрешить уведомления на рабочем столе" });
  await page.context().grantPermissions(["notifications"], { origin: preview.url });
  await notify.click();
  assert.equal(await toastKind("Уведомления включены"), "info");
  await page.context().clearPermissions();
  await page.evaluate(() => {
    Notification.requestPermission = () => Promise.resolve("denied");
  });
  await notify.click();
  assert.equal(await toastKind("Уведомления запрещены"), "info");
  await page.evaluate(() => {
    delete window.Notification;
  });
  await notify.click();
  assert.equal(await toastKind("Уведомления не поддерживаются"), "error");
});

test("the app tab lists the hotkeys and names the service", async () => {
  await openTab("Приложение");
  assert.equal(await page.locator(".settings-inner h2").textContent(), "Приложение");
  const rows = await page.locator(".hotkeys > div").evaluateAll((nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(rows, ["Ctrl + Shift + M", "Ctrl + Shift + D", "↑", "Shift + Enter", "Shift + клик по корзине"]);
  assert.equal(await page.locator(".hotkeys kbd").count(), 10);
  assert.deepEqual(await texts(page.locator(".hotkeys > span")), [
    "Микрофон вкл/выкл",
    "Звук вкл/выкл",
    "Редактировать последнее сообщение",
    "Новая строка",
    "Удалить без вопроса",
  ]);
  assert.equal(await page.locator(".settings-inner > p.muted.small").last().textContent(), "Вельмора");
  await screenshot("app");
});
