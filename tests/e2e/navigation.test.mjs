// Sign-in and the navigation views in a real browser against the development service: two users,
// a guild, channels, friends, a direct conversation, the two context menus, rights by role, a
// server that goes away and comes back, and hostile names.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotFolder } from "./lib/program.mjs";
import { waitFor } from "./lib/display.mjs";
import { api, buildWeb, launchBrowser, startDevService, startPreview, readServiceState, waitForServiceState } from "./lib/webPage.mjs";

const THEMES = ["green", "blue", "violet", "orange", "white"];
const PASSWORD = "secret-42";
const VIEWPORT = { width: 1280, height: 800 };

let dataFile;
let service;
let preview;
let browser;
let alice;
let bob;
let guild;

const readState = () => readServiceState(dataFile);
const stateWhere = (check, what) => waitForServiceState(dataFile, check, what);

async function newPage() {
  const context = await browser.newContext({ viewport: VIEWPORT });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  return page;
}

const token = (page) => page.evaluate(() => localStorage.getItem("vlm.token"));
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent.trim()));

async function signUp(page, login, displayName) {
  await page.goto(preview.url);
  await page.getByRole("button", { name: "Зарегистрироваться" }).click();
  await page.locator("input[name=username]").fill(login);
  await page.locator("input[name=display_name]").fill(displayName);
  await page.locator("input[name=password]").fill(PASSWORD);
  await page.locator("button[type=submit]").click();
  await page.locator(".guildbar").waitFor();
}

async function openGuildOf(page, name) {
  await page.locator(`.guild-icon[title="${name}"]`).click();
  await page.locator(".guild-header .guild-name", { hasText: name }).waitFor();
}

/** No part of the page may push the window sideways. */
async function assertNoSidewaysOverflow(page) {
  const { scroll, width } = await page.evaluate(() => ({
    scroll: document.scrollingElement.scrollWidth,
    width: window.innerWidth,
  }));
  assert.ok(scroll <= width, `page is ${scroll}px wide in a ${width}px window`);
}

async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, name + ".png") });
}

before(async () => {
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-nav-")), "state.json");
  service = await startDevService({ dataFile });
  preview = await startPreview(buildWeb(service.url));
  browser = await launchBrowser();
  alice = await newPage();
  bob = await newPage();
});

after(async () => {
  await browser?.close();
  await preview?.stop();
  await service?.stop();
});

test("the sign-in screen probes the server, registers, and shows the server's refusal", async () => {
  // Until the first probe answers, the page says it has no connection. The probe is held until
  // that state has been seen, so a quick answer cannot race the check.
  let releaseProbe;
  const probeHeld = new Promise((resolve) => (releaseProbe = resolve));
  await alice.route("**/api/info", async (route) => {
    await probeHeld;
    await route.continue();
  });
  await alice.goto(preview.url);
  await alice.locator(".auth-server .srv-dot.bad").waitFor({ state: "attached" });
  releaseProbe();
  await alice.locator(".srv-dot.bad").waitFor({ state: "detached" });
  await alice.unroute("**/api/info");
  assert.equal(await alice.locator(".auth-card h1").textContent(), "С возвращением!");
  assert.equal(await alice.locator(".auth-card p.muted").first().textContent(), "Рады снова видеть тебя в «Вельмора»");
  // The built-in address is local, so the address can be changed.
  await alice.getByRole("button", { name: "Тестовый сервер · изменить" }).click();
  assert.equal(await alice.locator("input.server-addr").inputValue(), service.url);
  await alice.getByRole("button", { name: "Тестовый сервер · скрыть" }).click();
  await signUp(alice, "alice", "Алиса");

  await bob.goto(preview.url);
  await bob.locator("input[name=username]").fill("alice");
  await bob.locator("input[name=password]").fill("wrong-password");
  await bob.locator("button[type=submit]").click();
  await bob.locator(".auth-err", { hasText: "Неверный логин или пароль" }).waitFor();
  assert.equal(await bob.locator("input[name=password]").inputValue(), "wrong-password");

  // Switching to registration keeps the fields and the error.
  await bob.getByRole("button", { name: "Зарегистрироваться" }).click();
  assert.equal(await bob.locator(".auth-card h1").textContent(), "Создать аккаунт");
  assert.equal(await bob.locator("input[name=username]").inputValue(), "alice");
  assert.equal(await bob.locator(".auth-err").textContent(), "Неверный логин или пароль");
  assert.equal(await bob.locator("input[name=display_name]").getAttribute("placeholder"), "alice");
  await bob.getByRole("button", { name: "У меня есть код приглашения" }).click();
  assert.equal(await bob.locator("input[name=invite]").getAttribute("placeholder"), "например, Qm7tR2kW");

  // A login of ten thousand characters comes back as the server's text; the card keeps its size.
  await bob.locator("input[name=username]").fill("x".repeat(10_000));
  await bob.locator("input[name=password]").fill(PASSWORD);
  await bob.locator("button[type=submit]").click();
  await bob.locator(".auth-err", { hasText: "Логин — от 2 до 32" }).waitFor();
  await assertNoSidewaysOverflow(bob);

  await signUp(bob, "bob", "<b>Боб</b> 😀 שלום");
});

test("a guild made through the API shows in both guild bars, and channels open", async () => {
  const aliceToken = await token(alice);
  const bobToken = await token(bob);
  await api(service.url, aliceToken, "POST", "/guilds", { name: "Тестовый сервер" });
  guild = await stateWhere(
    (state) => Object.values(state.guilds).find((g) => g.name === "Тестовый сервер"),
    "the new guild in the data file",
  );
  for (const [name, kind] of [["общий", "text"], ["мемы", "text"], ["Голосовой", "voice"]]) {
    await api(service.url, aliceToken, "POST", `/guilds/${guild.id}/channels`, { name, kind });
  }
  await api(service.url, bobToken, "POST", `/invites/${guild.invite_code}`);

  for (const page of [alice, bob]) {
    await page.locator('.guild-icon[title="Тестовый сервер"]').waitFor();
    assert.equal(await page.locator('.guild-icon[title="Тестовый сервер"]').textContent(), "ТС");
  }

  await openGuildOf(alice, "Тестовый сервер");
  // The first text channel is shown when none was chosen.
  await alice.locator(".ch-row.active", { hasText: "общий" }).waitFor();
  await alice.locator(".ch-row", { hasText: "мемы" }).click();
  await alice.locator(".ch-row.active", { hasText: "мемы" }).waitFor();
  assert.deepEqual(await texts(alice.locator(".ch-group-head button:not(.icon-btn)")), ["Текстовые каналы", "Голосовые каналы"]);
  await alice.locator(".members .members-title", { hasText: "В сети — 2" }).waitFor();
  assert.equal(await alice.locator(".members .member .crown").count(), 1);
  assert.ok(await alice.locator(".app.with-members").isVisible());
});

test("a member does not get the owner's channel controls", async () => {
  await openGuildOf(bob, "Тестовый сервер");
  await bob.locator(".guild-name").click();
  assert.deepEqual(await texts(bob.locator(".dropdown button")), ["Пригласить друзей", "Покинуть сервер"]);
  await bob.locator(".guild-name").click();
  assert.equal(await bob.locator(".dropdown").count(), 0);
  assert.equal(await bob.locator(".row-actions").count(), 0);
  assert.equal(await bob.locator(".ch-group-head .icon-btn").count(), 0);
  assert.deepEqual(await bob.locator(".ch-row").evaluateAll((rows) => rows.map((r) => r.draggable)), [false, false, false]);

  await alice.locator(".guild-name").click();
  assert.deepEqual(await texts(alice.locator(".dropdown button")), ["Пригласить друзей", "Настройки сервера", "Создать канал"]);
  // A press outside the header closes the menu.
  await alice.locator(".members").click();
  assert.equal(await alice.locator(".dropdown").count(), 0);
  assert.equal(await alice.locator(".ch-row .row-actions").count(), 3);
  assert.equal(await alice.locator(".ch-group-head .icon-btn[title='Создать канал']").count(), 2);
});

test("a friend request is sent, accepted, and opens a direct conversation", async () => {
  await bob.locator(".guild-home").click();
  await bob.locator(".friends-page").waitFor();
  assert.equal(await bob.locator(".friends-empty").textContent(), "Никого из друзей сейчас нет в сети.");
  await bob.getByRole("button", { name: "Добавить в друзья" }).click();
  const field = bob.locator(".add-friend-box input");
  await field.fill("a");
  assert.equal(await bob.locator(".search-results").count(), 0);
  await field.fill("ali");
  await bob.locator(".search-results .friend-row", { hasText: "@alice" }).waitFor();
  await field.fill("alice");
  await bob.locator(".add-friend-box button[type=submit]").click();
  await bob.locator(".toast.info", { hasText: "Заявка отправлена" }).waitFor();
  assert.equal(await field.inputValue(), "");

  // The home item counts the incoming request.
  await alice.locator(".home-badge", { hasText: "1" }).waitFor();
  await alice.locator(".guild-home").click();
  await alice.locator(".tabs button", { hasText: "Заявки" }).click();
  const request = alice.locator(".friend-row", { hasText: "Хочет добавить тебя в друзья" });
  await request.waitFor();
  assert.equal(await request.locator(".friend-name").textContent(), "<b>Боб</b> 😀 שלום @bob");
  await request.locator(".round-btn.ok").click();
  await alice.locator(".friends-empty", { hasText: "Заявок нет." }).waitFor();
  assert.equal(await alice.locator(".home-badge").count(), 0);

  await alice.locator(".tabs button", { hasText: "Все" }).click();
  await alice.locator(".friend-row", { hasText: "@bob" }).locator(".round-btn[title='Написать']").click();
  const dmRow = alice.locator(".dm-row.active");
  await dmRow.waitFor();
  assert.equal(await dmRow.locator(".ch-name").textContent(), "<b>Боб</b> 😀 שלום");
  assert.equal(await alice.locator(".friends-page").count(), 0);
  await bob.locator(".dm-row", { hasText: "Алиса" }).waitFor();
  // Opening it again from the friends list finds the same conversation.
  await alice.locator(".ch-row", { hasText: "Друзья" }).click();
  await alice.locator(".tabs button", { hasText: "Все" }).click();
  await alice.locator(".friend-row", { hasText: "@bob" }).click();
  await alice.locator(".dm-row.active").waitFor();
  assert.equal(await alice.locator(".dm-row").count(), 1);
  await screenshot(alice, "navigation-dm-open");
});

test("the user menu and the text menu", async () => {
  await openGuildOf(alice, "Тестовый сервер");
  const bobRow = alice.locator(".members .member", { hasText: "Боб" });
  await bobRow.click({ button: "right" });
  const menu = alice.locator(".ctx-menu");
  await menu.waitFor();
  assert.equal(await menu.locator(".ctx-head .muted").textContent(), "@bob");
  assert.deepEqual(await texts(menu.locator("button")), [
    "Профиль",
    "Написать сообщение",
    "Удалить из друзей",
    "Заглушить для меня",
  ]);
  await menu.locator("input[type=range]").fill("150");
  assert.equal(await menu.locator(".ctx-volume b").textContent(), "150%");
  await menu.getByRole("button", { name: "Заглушить для меня" }).click();
  await menu.locator("button.on", { hasText: "Включить звук" }).waitFor();
  const stored = JSON.parse(await alice.evaluate(() => localStorage.getItem("vlm.settings")));
  const bobId = Object.values(readState().accounts).find((a) => a.user.username === "bob").user.id;
  assert.equal(stored.userVolumes[bobId], 150);
  assert.equal(stored.localMutes[bobId], true);
  await alice.keyboard.press("Escape");
  assert.equal(await alice.locator(".ctx-menu").count(), 0);

  // Opened near the lower right corner, the menu moves to end 8 pixels inside the window.
  await bobRow.evaluate((row, [x, y]) => {
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: x, clientY: y }));
  }, [VIEWPORT.width - 2, VIEWPORT.height - 2]);
  const box = await menu.boundingBox();
  assert.equal(Math.round(box.x + box.width), VIEWPORT.width - 8);
  assert.equal(Math.round(box.y + box.height), VIEWPORT.height - 8);
  await alice.keyboard.press("Escape");

  // For oneself only the head and the profile.
  await alice.locator(".members .member", { hasText: "Алиса" }).click({ button: "right" });
  assert.deepEqual(await texts(alice.locator(".ctx-menu button")), ["Профиль"]);
  // A press outside closes it.
  await alice.locator(".members-title").first().click();
  assert.equal(await alice.locator(".ctx-menu").count(), 0);

  // The user menu opened from the friends page on the other side.
  await bob.locator(".dm-row", { hasText: "Алиса" }).click({ button: "right" });
  assert.deepEqual(await texts(bob.locator(".ctx-menu button")), ["Профиль", "Написать сообщение", "Удалить из друзей", "Заглушить для меня"]);
  await bob.keyboard.press("Escape");

  // Plain page text with nothing selected opens no menu.
  await alice.locator(".members-title").first().click({ button: "right" });
  assert.equal(await alice.locator(".text-menu").count(), 0);
  // A field gets cut, copy, paste and select all; a password field cannot be copied from.
  await alice.locator(".guild-home").click();
  await alice.locator(".ch-row", { hasText: "Друзья" }).click();
  await alice.getByRole("button", { name: "Добавить в друзья" }).click();
  const input = alice.locator(".add-friend-box input");
  await input.fill("привет мир");
  await input.selectText();
  await input.click({ button: "right" });
  const textMenu = alice.locator(".text-menu");
  await textMenu.waitFor();
  assert.deepEqual(await texts(textMenu.locator("button")), ["Вырезать", "Копировать", "Вставить", "Выделить всё"]);
  assert.deepEqual(await textMenu.locator("button").evaluateAll((b) => b.map((x) => x.disabled)), [false, false, false, false]);
  await alice.keyboard.press("Shift");
  assert.equal(await alice.locator(".text-menu").count(), 0);
});

test("screenshots of sign-in, home and guild views in every theme", async () => {
  const signedOut = await newPage();
  await signedOut.goto(preview.url);
  for (const theme of THEMES) {
    const settings = JSON.stringify({ theme });
    for (const page of [signedOut, alice]) {
      await page.evaluate((text) => localStorage.setItem("vlm.settings", text), settings);
    }
    await signedOut.goto(preview.url);
    await signedOut.locator(".srv-dot.bad").waitFor({ state: "detached" });
    assert.equal(await signedOut.evaluate(() => document.documentElement.dataset.theme), theme);
    await screenshot(signedOut, `signin-${theme}`);

    await alice.reload();
    await alice.locator(".guildbar").waitFor();
    await alice.locator(".guild-home").click();
    await alice.locator(".ch-row", { hasText: "Друзья" }).click();
    await alice.locator(".tabs button", { hasText: "Все" }).click();
    await alice.locator(".friend-row").waitFor();
    await screenshot(alice, `home-${theme}`);

    await alice.locator(".guild-list .guild-icon").first().click();
    await alice.locator(".members .member").first().waitFor();
    await screenshot(alice, `guild-${theme}`);
  }
  await signedOut.context().close();
});

test("a server that goes away shows the offline state, and hostile names render as text", async () => {
  await openGuildOf(alice, "Тестовый сервер");
  await service.stop();
  for (const page of [alice, bob]) {
    await page.locator(".offline-bar", { hasText: "Нет связи с сервером — переподключаемся…" }).waitFor({ timeout: 15_000 });
  }

  // While it is away, the stored data gets names no form would allow.
  const longName = "Д".repeat(10_000);
  const markup = `<img src=x onerror="document.title='hacked'">&amp; <script>alert(1)</script>`;
  const state = readState();
  state.guilds[guild.id].name = longName;
  const channels = state.guilds[guild.id].channels;
  channels[0].name = markup;
  channels[1].name = "مرحبا بالعالم 👋🏽 " + "ы".repeat(10_000);
  const bobAccount = Object.values(state.accounts).find((a) => a.user.username === "bob");
  bobAccount.user.status = "x".repeat(10_000);
  writeFileSync(dataFile, JSON.stringify(state));

  service = await startDevService({ dataFile, port: service.port });
  for (const page of [alice, bob]) {
    await page.locator(".offline-bar").waitFor({ state: "detached", timeout: 20_000 });
  }
  await alice.locator(".guild-name span", { hasText: "ДДДД" }).waitFor();
  assert.equal(await alice.locator(".guild-name span").textContent(), longName);
  assert.equal(await alice.locator(".guild-icon").first().getAttribute("title"), longName);
  assert.equal(await alice.locator(".ch-row .ch-name").first().textContent(), markup);
  assert.equal(await alice.locator(".ch-row img, .sidebar script").count(), 0);
  assert.notEqual(await alice.title(), "hacked");
  await alice.locator(".member", { hasText: "xxxx" }).waitFor();
  await assertNoSidewaysOverflow(alice);
  await assertNoSidewaysOverflow(bob);
  await screenshot(alice, "navigation-hostile-names");
});

test("an unreachable server address gives the notice, never a blank page", async () => {
  const page = await newPage();
  await page.goto(preview.url);
  await page.getByRole("button", { name: "Тестовый сервер · изменить" }).click();
  await page.locator("input.server-addr").fill("http://127.0.0.1:9");
  await page.locator("input[name=username]").fill("alice");
  await page.locator("input[name=password]").fill(PASSWORD);
  await page.locator("button[type=submit]").click();
  await page.locator(".auth-err", { hasText: "Сервер недоступен. Проверь адрес и интернет." }).waitFor();
  await page.locator(".srv-dot.bad").waitFor({ state: "attached" });
  // A text that is no address at all fails the same way.
  await page.locator("input.server-addr").fill("не адрес <b>");
  await page.locator("button[type=submit]").click();
  await page.locator(".auth-err", { hasText: "Сервер недоступен. Проверь адрес и интернет." }).waitFor();
  assert.ok(await page.locator(".auth-card").isVisible());
  await page.context().close();
});
