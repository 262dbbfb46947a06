// The dialogs in a real browser against the development service, with two users: creating and
// joining guilds, channels made, renamed and moved, an invitation code the second user joins
// with, roles, removal, deletion behind the exact name, the profile card and the own settings.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pngImage } from "./lib/pngImage.mjs";
import { screenshotFolder } from "./lib/program.mjs";
import { waitFor } from "./lib/display.mjs";
import { buildWeb, launchBrowser, signUp, startDevService, startPreview, readServiceState, waitForServiceState } from "./lib/webPage.mjs";

const PASSWORD = "secret-42";
const GUILD = "Наш <b>Сервер</b>";
const VIEWPORT = { width: 1280, height: 800 };

let dataFile;
let service;
let preview;
let browser;
let alice;
let bob;

const readState = () => readServiceState(dataFile);
const stateWhere = (check, what) => waitForServiceState(dataFile, check, what);

const ourGuild = (state) => Object.values(state.guilds).find((g) => g.name === GUILD);
const userId = (login) => Object.values(readState().accounts).find((a) => a.user.username === login).user.id;
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent.trim()));

async function newPage() {
  const context = await browser.newContext({ viewport: VIEWPORT });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: preview.url });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  return page;
}

async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: join(screenshotFolder, "dialog-" + name + ".png"), animations: "disabled" });
}

/** Answers the page's next confirmation prompt and returns its text. */
function answerNextConfirm(page, accept) {
  return new Promise((resolve) => {
    page.once("dialog", async (dialog) => {
      const message = dialog.message();
      if (accept) await dialog.accept();
      else await dialog.dismiss();
      resolve(message);
    });
  });
}

async function openGuildSettings(page, tab) {
  await page.locator(".guild-name").click();
  await page.locator(".dropdown button", { hasText: "Настройки сервера" }).click();
  await page.locator(".settings-nav button", { hasText: tab }).click();
  await page.locator(".settings-nav button.on", { hasText: tab }).waitFor();
}

before(async () => {
  dataFile = join(mkdtempSync(join(tmpdir(), "velmora-dialogs-")), "state.json");
  service = await startDevService({ dataFile });
  preview = await startPreview(buildWeb(service.url));
  browser = await launchBrowser();
  alice = await newPage();
  bob = await newPage();
  await signUp(alice, preview.url, { login: "alice", displayName: "Алиса", password: PASSWORD });
  await signUp(bob, preview.url, { login: "bob", displayName: "Боб", password: PASSWORD });
});

after(async () => {
  await browser?.close();
  await preview?.stop();
  await service?.stop();
});

test("a guild is created from the add dialog; a blank name cannot be sent", async () => {
  await alice.locator(".guild-icon.add").click();
  const dialog = alice.locator(".modal");
  await dialog.locator("h2", { hasText: "Новый сервер" }).waitFor();
  const create = dialog.getByRole("button", { name: "Создать сервер" });
  const join = dialog.getByRole("button", { name: "Вступить" });
  assert.equal(await create.isDisabled(), true);
  assert.equal(await join.isDisabled(), true);
  await dialog.locator("input").first().fill("   ");
  assert.equal(await create.isDisabled(), true);
  await dialog.locator("input").first().fill(GUILD);
  // What is typed into a field reads at the normal size, not at the size of the field's label.
  assert.deepEqual(
    await dialog.locator("input").first().evaluate((input) => [getComputedStyle(input).fontSize, getComputedStyle(input).textTransform]),
    ["14px", "none"],
  );
  await screenshot(alice, "add-guild");

  // A press inside the box that ends on the backdrop keeps the dialog.
  const box = await dialog.boundingBox();
  await alice.mouse.move(box.x + 30, box.y + 30);
  await alice.mouse.down();
  await alice.mouse.move(5, 5);
  await alice.mouse.up();
  assert.equal(await alice.locator(".modal").count(), 1);

  await create.click();
  await alice.locator(".modal").waitFor({ state: "detached" });
  await alice.locator(`.guild-icon[title="${GUILD}"]`).click();
  await alice.locator(".guild-header .guild-name", { hasText: GUILD }).waitFor();
  assert.ok(await stateWhere(ourGuild, "the guild in the data file"));
});

test("channels are created from the guild menu and the group's plus", async () => {
  await alice.locator(".guild-name").click();
  await alice.locator(".dropdown button", { hasText: "Создать канал" }).click();
  const dialog = alice.locator(".modal");
  await dialog.locator("h2", { hasText: "Создать канал" }).waitFor();
  assert.equal(await dialog.locator(".kind-pick label.on").innerText().then((t) => t.split("\n")[0]), "Текстовый");
  const field = dialog.locator(".field input");
  assert.equal(await field.evaluate((input) => input === document.activeElement), true);
  assert.equal(await field.getAttribute("placeholder"), "новый-канал");
  await field.fill("общий");
  await screenshot(alice, "create-channel");
  await field.press("Enter");
  await alice.locator(".modal").waitFor({ state: "detached" });
  await alice.locator(".ch-row", { hasText: "общий" }).waitFor();

  // Escape closes without creating anything.
  await alice.locator(".ch-group-head .icon-btn[title='Создать канал']").last().click();
  assert.equal(await alice.locator(".modal .field input").getAttribute("placeholder"), "Новый голосовой");
  await alice.keyboard.press("Escape");
  assert.equal(await alice.locator(".modal").count(), 0);

  await alice.locator(".ch-group-head .icon-btn[title='Создать канал']").last().click();
  await alice.locator(".modal .field input").fill("Голосовая");
  await alice.locator(".modal").getByRole("button", { name: "Создать", exact: true }).click();
  await alice.locator(".modal").waitFor({ state: "detached" });
  await alice.locator(".ch-row", { hasText: "Голосовая" }).waitFor();
});

test("the channels tab creates, renames and moves channels", async () => {
  await openGuildSettings(alice, "Каналы");
  const create = alice.locator(".gs-create");
  await create.locator("input").fill("мемы");
  await create.locator("input").press("Enter");
  await alice.locator(".gs-row .gs-inline >> nth=2").waitFor();
  assert.equal(await create.locator("input").inputValue(), "");
  const names = () => alice.locator(".gs-row .gs-inline").evaluateAll((inputs) => inputs.map((i) => i.value));
  assert.deepEqual(await names(), ["общий", "Голосовая", "мемы"]);

  const first = alice.locator(".gs-row .gs-inline").first();
  await first.fill("главный");
  await first.press("Enter");
  await alice.locator(".ch-row", { hasText: "главный" }).waitFor();

  // The last row moves up: the server reorders and the list follows.
  assert.equal(await alice.locator(".gs-row").last().locator("button[title='Ниже']").isDisabled(), true);
  assert.equal(await alice.locator(".gs-row").first().locator("button[title='Выше']").isDisabled(), true);
  await alice.locator(".gs-row").last().locator("button[title='Выше']").click();
  await waitFor(async () => (await names()).join() === "главный,мемы,Голосовая", "the moved channel");
  await screenshot(alice, "guild-settings-channels");

  // Declining the deletion sends nothing.
  const question = answerNextConfirm(alice, false);
  await alice.locator(".gs-row").nth(1).locator("button[title='Удалить канал']").click();
  assert.equal(await question, "Удалить канал «мемы»? Все сообщения в нём пропадут.");
  assert.equal((await names()).length, 3);
  await alice.keyboard.press("Escape");
  assert.equal(await alice.locator(".settings").count(), 0);
});

test("the invitation code is copied, and the second user joins with a pasted link", async () => {
  await alice.locator(".guild-name").click();
  await alice.locator(".dropdown button", { hasText: "Пригласить друзей" }).click();
  const dialog = alice.locator(".modal");
  const code = await dialog.locator(".invite-code code").textContent();
  assert.equal(code, ourGuild(readState()).invite_code);
  // The code and its button stand apart, and the box apart from the button under it.
  const [codeBox, copyBox, inviteBox, linkBox] = await Promise.all(
    [
      dialog.locator(".invite-code code"),
      dialog.locator(".invite-code .btn"),
      dialog.locator(".invite-code"),
      dialog.getByRole("button", { name: "Скопировать приглашение со ссылкой на скачивание" }),
    ].map((locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON())),
  );
  assert.ok(copyBox.left - codeBox.right >= 8, `code ends at ${codeBox.right}, button starts at ${copyBox.left}`);
  assert.ok(linkBox.top - inviteBox.bottom >= 8, `box ends at ${inviteBox.bottom}, next button starts at ${linkBox.top}`);
  assert.doesNotMatch(await dialog.locator(".invite-code .btn").evaluate((e) => getComputedStyle(e).fontFamily), /Consolas|monospace/);
  await dialog.getByRole("button", { name: "Копировать", exact: true }).click();
  await alice.locator(".toast.info", { hasText: "Код скопирован" }).waitFor();
  assert.equal(await alice.evaluate(() => navigator.clipboard.readText()), code);
  await dialog.getByRole("button", { name: "Скопировать приглашение со ссылкой на скачивание" }).click();
  await alice.locator(".toast.info", { hasText: "Приглашение с адресом сервера скопировано" }).waitFor();
  assert.equal(
    await alice.evaluate(() => navigator.clipboard.readText()),
    `Залетай в «${GUILD}»!\nСкачать: ${service.url}\nКод приглашения: ${code}`,
  );
  await screenshot(alice, "invite");
  await alice.locator(".modal .modal-x").click();
  assert.equal(await alice.locator(".modal").count(), 0);

  // A wrong code is refused with the server's text and the dialog stays.
  await bob.locator(".guild-icon.add").click();
  const join = bob.locator(".modal input").nth(1);
  await join.fill("nothing-here");
  await bob.locator(".modal").getByRole("button", { name: "Вступить" }).click();
  await bob.locator(".toast.error").waitFor();
  assert.equal(await join.inputValue(), "nothing-here");
  await join.fill(`  ${service.url}/invite/${code}  `);
  await bob.locator(".modal").getByRole("button", { name: "Вступить" }).click();
  await bob.locator(".modal").waitFor({ state: "detached" });
  await bob.locator(`.guild-icon[title="${GUILD}"]`).click();
  await bob.locator(".ch-row", { hasText: "главный" }).waitFor();
});

test("the profile card of another user and of oneself", async () => {
  await alice.locator(".members .member", { hasText: "Боб" }).click();
  const card = alice.locator(".modal.profile-modal");
  await card.locator("h2", { hasText: "Боб" }).waitFor();
  // The name lines up with the login under it, once the card has stopped moving in.
  await card.evaluate((box) => Promise.all(box.getAnimations().map((animation) => animation.finished)));
  const [nameBox, loginBox] = [await card.locator("h2").boundingBox(), await card.locator(".muted").first().boundingBox()];
  assert.equal(nameBox.x, loginBox.x);
  assert.equal(await card.locator(".muted").first().textContent(), "@bob");
  assert.equal(await card.locator(".muted.small", { hasText: "В сети" }).textContent(), "🟢 В сети");
  assert.equal(await card.locator(".profile-volume .field").innerText().then((t) => t.split("\n")[0].toLowerCase()), "громкость для меня: 100%");
  assert.deepEqual(await texts(card.locator(".profile-actions button")), ["Написать", "В друзья"]);
  await screenshot(alice, "profile-other");
  await card.getByRole("button", { name: "В друзья" }).click();
  await alice.locator(".toast.info", { hasText: "Заявка отправлена" }).waitFor();
  await card.locator("button", { hasText: "Заявка отправлена" }).waitFor();
  assert.equal(await card.locator("button", { hasText: "Заявка отправлена" }).isDisabled(), true);
  // "Написать" closes the card and opens the conversation.
  await card.getByRole("button", { name: "Написать" }).click();
  await alice.locator(".dm-row.active", { hasText: "Боб" }).waitFor();
  assert.equal(await alice.locator(".modal").count(), 0);

  await alice.locator(`.guild-icon[title="${GUILD}"]`).click();
  await alice.locator(".members .member", { hasText: "Алиса" }).click();
  assert.deepEqual(await texts(alice.locator(".modal.profile-modal button")), ["", "Редактировать профиль"]);
  await screenshot(alice, "profile-own");
  await alice.getByRole("button", { name: "Редактировать профиль" }).click();
  await alice.locator(".settings-nav button.on", { hasText: "Мой профиль" }).waitFor();
  await alice.keyboard.press("Escape");
  assert.equal(await alice.locator(".settings").count(), 0);
});

test("roles by the owner, what an admin may do, and removal", async () => {
  await openGuildSettings(alice, "Участники");
  const bobRow = alice.locator(".gs-row", { hasText: "@bob" });
  await bobRow.locator("select").selectOption("admin");
  const bobId = userId("bob");
  await stateWhere((state) => ourGuild(state).members[bobId] === "admin", "bob as admin");

  // The new admin gets the settings, sees tags instead of selects and no remove button on the owner.
  await openGuildSettings(bob, "Участники");
  assert.deepEqual(await texts(bob.locator(".settings-nav button")), ["Обзор", "Каналы", "Участники", "Приглашения"]);
  assert.equal(await bob.locator(".gs-row select").count(), 0);
  assert.deepEqual(await texts(bob.locator(".gs-row .role-tag")), ["Владелец", "Админ"]);
  assert.equal(await bob.locator(".gs-row button", { hasText: "Выгнать" }).count(), 0);
  await screenshot(bob, "guild-settings-members-admin");
  await bob.keyboard.press("Escape");

  await screenshot(alice, "guild-settings-members-owner");
  const question = answerNextConfirm(alice, true);
  await bobRow.getByRole("button", { name: "Выгнать" }).click();
  assert.equal(await question, "Выгнать Боб с сервера?");
  await stateWhere((state) => ourGuild(state).members[bobId] === undefined, "bob removed");
  await bob.locator(`.guild-icon[title="${GUILD}"]`).waitFor({ state: "detached" });
  await alice.locator(".gs-row", { hasText: "@bob" }).waitFor({ state: "detached" });
  assert.equal(await alice.locator(".settings-inner h2").textContent(), "Участники — 1");
});

test("the overview renames the guild and changes its icon; the invitations tab replaces the code", async () => {
  await alice.locator(".settings-nav button", { hasText: "Обзор" }).click();
  const save = alice.getByRole("button", { name: "Сохранить" });
  assert.equal(await save.isDisabled(), true);
  assert.equal(await alice.locator(".gs-icon").innerText().then((t) => t.split("\n")[0]), "Н");
  await screenshot(alice, "guild-settings-overview");
  const name = alice.locator(".settings-inner .field input");
  assert.equal(await name.getAttribute("maxlength"), "48");
  await name.fill(GUILD + "!");
  await save.click();
  await alice.locator(".toast.info", { hasText: "Сохранено" }).waitFor();
  await alice.locator(".sn-title", { hasText: GUILD + "!" }).waitFor();
  await name.fill(GUILD);
  await save.click();
  await alice.locator(".sn-title").filter({ hasText: new RegExp("^" + GUILD.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$") }).waitFor();

  // A chosen picture becomes the icon in the settings and the guild bar; it can be taken away again.
  await alice.locator(".gs-icon input[type=file]").setInputFiles({
    name: "icon.png",
    mimeType: "image/png",
    buffer: pngImage(64, 64, [200, 40, 160]),
  });
  await alice.locator(".gs-icon img").waitFor();
  const iconPath = await stateWhere((state) => ourGuild(state).icon, "the icon in the data file");
  assert.match(iconPath, /^\/files\//);
  assert.equal(await alice.locator(".gs-icon img").getAttribute("src"), service.url + iconPath);
  await alice.locator(".gs-icon img").evaluate((image) => image.decode());
  await screenshot(alice, "guild-settings-overview-icon");
  await alice.getByRole("button", { name: "Убрать иконку" }).click();
  await alice.locator(".gs-icon img").waitFor({ state: "detached" });
  assert.equal(await alice.getByRole("button", { name: "Убрать иконку" }).count(), 0);
  await stateWhere((state) => ourGuild(state).icon === null, "the icon gone from the data file");

  await alice.locator(".settings-nav button", { hasText: "Приглашения" }).click();
  const oldCode = await alice.locator(".invite-code code").textContent();
  const question = answerNextConfirm(alice, true);
  await alice.getByRole("button", { name: "Новый код" }).click();
  assert.equal(await question, "Создать новый код? Старый сразу перестанет работать.");
  await waitFor(async () => (await alice.locator(".invite-code code").textContent()) !== oldCode, "a new code");
  await screenshot(alice, "guild-settings-invites");
});

test("the guild is deleted only after its exact name is typed", async () => {
  await alice.locator(".settings-nav button.danger", { hasText: "Удалить сервер" }).click();
  const field = alice.locator(".settings-inner .field input");
  const remove = alice.getByRole("button", { name: "Удалить навсегда" });
  assert.equal(await field.getAttribute("placeholder"), GUILD);
  for (const typed of [GUILD.toLowerCase(), GUILD + " ", " " + GUILD, ""]) {
    await field.fill(typed);
    assert.equal(await remove.isDisabled(), true, `enabled by '${typed}'`);
  }
  await field.fill(GUILD);
  await screenshot(alice, "guild-settings-delete");
  await remove.click();
  await alice.locator(".settings").waitFor({ state: "detached" });
  await alice.locator(`.guild-icon[title="${GUILD}"]`).waitFor({ state: "detached" });
  await stateWhere((state) => !ourGuild(state), "the guild gone from the data file");
});

test("the own settings open on the voice tab, and signing out returns to the sign-in screen", async () => {
  await alice.locator(".user-panel .icon-btn[title='Настройки']").click();
  await alice.locator(".settings-nav button.on", { hasText: "Голос и видео" }).waitFor();
  assert.equal(await alice.locator(".settings-close").getAttribute("title"), "Закрыть (Esc)");
  await screenshot(alice, "settings");
  await alice.locator(".settings-nav button", { hasText: "Оформление" }).click();
  assert.equal(await alice.locator(".settings-inner").getAttribute("data-tab"), "look");
  await alice.locator(".settings-close").click();
  assert.equal(await alice.locator(".settings").count(), 0);

  await alice.locator(".user-panel .icon-btn[title='Настройки']").click();
  await alice.locator(".settings-nav button", { hasText: "Выйти из аккаунта" }).click();
  await alice.locator(".auth-card").waitFor();
  assert.equal(await alice.evaluate(() => localStorage.getItem("vlm.token")), null);
  assert.equal(await alice.locator(".settings").count(), 0);
});
