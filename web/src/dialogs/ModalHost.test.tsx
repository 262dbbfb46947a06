import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { appStore, initialAppState, normaliseGuild, type ModalState } from "../core/appStore";
import { settingsStore } from "../core/settingsModule";
import type { GuildRole } from "../core/types";
import { startTestServer, type TestServer, type ReceivedRequest } from "../../testing/httpServer";
import { channel, user, wireGuild } from "../../testing/records";
import { buttonTexts, renderView, typeInto, type MountedView } from "../../testing/renderView";
import { ModalHost } from "./ModalHost";

let server: TestServer;
let view: MountedView | undefined;

beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vlm.server", server.baseUrl);
  localStorage.setItem("vlm.token", "tok");
  server.received.length = 0;
  server.respond((_request, response) => {
    response.statusCode = 204;
    response.end();
  });
  appStore.setState(initialAppState(), true);
  settingsStore.getState().set({ userVolumes: {}, localMutes: {} });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
});

/** Signs in as "me" with the given role in guild g1 (owned by "boss" unless "me" is the owner). */
function signInAs(role: GuildRole, modal: ModalState | null = null): void {
  const owner = role === "owner" ? "me" : "boss";
  const members: { user_id: string; role: GuildRole }[] = [
    { user_id: "me", role },
    ...(owner === "boss" ? [{ user_id: "boss", role: "owner" as const }] : []),
    { user_id: "adm", role: "admin" },
    { user_id: "mem", role: "member" },
  ];
  const guild = normaliseGuild(
    wireGuild("g1", {
      name: "Наш Сервер",
      owner_id: owner,
      channels: [channel("c1", "g1", 0), channel("c2", "g1", 1, "voice"), channel("c3", "g1", 2)],
      members,
    }),
  );
  const users = Object.fromEntries(["me", "boss", "adm", "mem"].map((id) => [id, user(id)]));
  appStore.setState({ status: "ready", me: users.me, users, guilds: { g1: guild }, guildOrder: ["g1"], modal });
}

function mount(modal: ModalState | null, role: GuildRole = "owner"): HTMLElement {
  signInAs(role, modal);
  view = renderView(<ModalHost />);
  return view.container;
}

function pressKey(key: string): void {
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}

function pick(select: HTMLSelectElement, value: string): void {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

function click(element: Element | null): void {
  if (!element) throw new Error("nothing to click");
  act(() => (element as HTMLElement).click());
}

function buttonNamed(container: ParentNode, text: string): HTMLButtonElement {
  const found = Array.from(container.querySelectorAll("button")).find((b) => (b.textContent ?? "").trim() === text);
  if (!found) throw new Error("no button " + text);
  return found;
}

async function settle(condition: () => boolean, what: string): Promise<void> {
  for (let round = 0; round < 200; round++) {
    if (condition()) return;
    await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
  }
  throw new Error("never happened: " + what);
}

const requests = (): { method: string; url: string; body: unknown }[] =>
  server.received.map((r: ReceivedRequest) => ({
    method: r.method,
    url: r.url,
    body: r.body.length ? JSON.parse(r.body.toString()) : undefined,
  }));

describe("opening and closing", () => {
  test.each([
    { modal: { kind: "settings" }, selector: ".settings" },
    { modal: { kind: "createChannel", guildId: "g1", channelKind: "voice" }, selector: ".modal" },
    { modal: { kind: "addGuild" }, selector: ".modal" },
    { modal: { kind: "invite", guildId: "g1" }, selector: ".modal" },
    { modal: { kind: "guildSettings", guildId: "g1" }, selector: ".settings" },
    { modal: { kind: "profile", userId: "mem" }, selector: ".modal.profile-modal" },
    { modal: { kind: "image", url: "http://127.0.0.1/files/a.png", name: "a.png" }, selector: ".image-view" },
  ] as { modal: ModalState; selector: string }[])("Escape closes $modal.kind", ({ modal, selector }) => {
    const container = mount(modal);
    expect(container.querySelector(selector)).not.toBeNull();
    pressKey("Enter");
    expect(appStore.getState().modal).toBe(modal);
    pressKey("Escape");
    expect(appStore.getState().modal).toBeNull();
    expect(container.innerHTML).toBe("");
  });

  test("a dialog of a guild or user that is gone draws nothing, and Escape still clears it", () => {
    for (const modal of [
      { kind: "guildSettings", guildId: "gone" },
      { kind: "invite", guildId: "gone" },
      { kind: "profile", userId: "gone" },
    ] as ModalState[]) {
      const container = mount(modal);
      expect(container.innerHTML).toBe("");
      pressKey("Escape");
      expect(appStore.getState().modal).toBeNull();
      view?.unmount();
    }
    view = undefined;
  });

  test("a kind nobody knows draws nothing", () => {
    const container = mount({ kind: "nonsense" } as unknown as ModalState);
    expect(container.innerHTML).toBe("");
  });

  test("a press in the box keeps the dialog, a press on the backdrop closes it", () => {
    const container = mount({ kind: "addGuild" });
    const press = (target: Element) =>
      act(() => {
        target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      });
    press(container.querySelector(".modal input")!);
    press(container.querySelector(".modal")!);
    expect(appStore.getState().modal).not.toBeNull();
    press(container.querySelector(".modal-back")!);
    expect(appStore.getState().modal).toBeNull();
  });

  test("the image viewer closes on a click on the image but not on the link", () => {
    const container = mount({ kind: "image", url: "http://127.0.0.1/files/a.png", name: "<b>a</b>.png" });
    const link = container.querySelector("a")!;
    expect([link.textContent, link.target, link.rel, link.getAttribute("href")]).toEqual([
      "Открыть оригинал",
      "_blank",
      "noreferrer",
      "http://127.0.0.1/files/a.png",
    ]);
    expect(container.querySelector("img")!.alt).toBe("<b>a</b>.png");
    link.addEventListener("click", (event) => event.preventDefault());
    click(link);
    expect(appStore.getState().modal).not.toBeNull();
    click(container.querySelector("img"));
    expect(appStore.getState().modal).toBeNull();
  });

  test("each opening starts the dialog over", () => {
    const container = mount({ kind: "addGuild" });
    typeInto(container.querySelector("input")!, "старое");
    act(() => appStore.setState({ modal: { kind: "addGuild" } }));
    expect(container.querySelector("input")!.value).toBe("");
  });
});

describe("creating a channel", () => {
  test("Enter sends the name untrimmed with the chosen kind; a second press waits for the first", async () => {
    let answer: (() => void) | undefined;
    server.respond((_request, response) => {
      answer = () => response.end("{}");
    });
    const container = mount({ kind: "createChannel", guildId: "g1", channelKind: "text" });
    const input = container.querySelector<HTMLInputElement>(".field input")!;
    expect(document.activeElement).toBe(input);
    expect(input.placeholder).toBe("новый-канал");
    click(container.querySelectorAll(".kind-pick input")[1]);
    expect(input.placeholder).toBe("Новый голосовой");
    expect(container.querySelector(".kind-pick label.on")!.textContent).toContain("Голосовой");

    const create = buttonNamed(container, "Создать");
    typeInto(input, "   ");
    expect(create.disabled).toBe(true);
    typeInto(input, "  Болталка ");
    act(() => {
      input.form!.requestSubmit();
    });
    expect(create.disabled).toBe(true);
    act(() => {
      input.form!.requestSubmit();
    });
    await settle(() => answer !== undefined, "the request");
    expect(requests()).toEqual([
      { method: "POST", url: "/api/guilds/g1/channels", body: { name: "  Болталка ", kind: "voice" } },
    ]);
    answer!();
    await settle(() => appStore.getState().modal === null, "the dialog to close");
  });

  test("a refusal shows the server's text and keeps the dialog and its input", async () => {
    server.respond((_request, response) => {
      response.statusCode = 403;
      response.end(JSON.stringify({ error: "Недостаточно прав" }));
    });
    const container = mount({ kind: "createChannel", guildId: "g1", channelKind: "text" }, "member");
    const input = container.querySelector<HTMLInputElement>(".field input")!;
    typeInto(input, "новый");
    click(buttonNamed(container, "Создать"));
    await settle(() => appStore.getState().toast !== null, "the notice");
    expect(appStore.getState().toast).toEqual({ text: "Недостаточно прав", kind: "error" });
    expect(appStore.getState().modal).not.toBeNull();
    expect(input.value).toBe("новый");
    expect(buttonNamed(container, "Создать").disabled).toBe(false);
  });
});

describe("creating or joining a guild", () => {
  test.each([
    { typed: "  http://127.0.0.1:8080/invite/Qm7tR2kW \n", path: "/api/invites/Qm7tR2kW" },
    { typed: "код с пробелом?", path: "/api/invites/%D0%BA%D0%BE%D0%B4%20%D1%81%20%D0%BF%D1%80%D0%BE%D0%B1%D0%B5%D0%BB%D0%BE%D0%BC%3F" },
  ])("joining with $typed asks for $path", async ({ typed, path }) => {
    const container = mount({ kind: "addGuild" });
    typeInto(container.querySelectorAll<HTMLInputElement>(".field input")[1], typed);
    click(buttonNamed(container, "Вступить"));
    await settle(() => appStore.getState().modal === null, "the dialog to close");
    expect(requests()).toEqual([{ method: "POST", url: path, body: undefined }]);
  });

  test("a text ending in a slash sends an empty code, and the refusal is shown", async () => {
    server.respond((_request, response) => {
      response.statusCode = 404;
      response.end(JSON.stringify({ error: "Приглашение не найдено" }));
    });
    const container = mount({ kind: "addGuild" });
    typeInto(container.querySelectorAll<HTMLInputElement>(".field input")[1], "http://host/invite/");
    click(buttonNamed(container, "Вступить"));
    await settle(() => appStore.getState().toast !== null, "the notice");
    expect(requests()).toEqual([{ method: "POST", url: "/api/invites/", body: undefined }]);
    expect(appStore.getState().toast?.text).toBe("Приглашение не найдено");
    expect(appStore.getState().modal).toEqual({ kind: "addGuild" });
  });

  test("one request at a time for both buttons", async () => {
    let answer: (() => void) | undefined;
    server.respond((_request, response) => {
      answer = () => {
        response.statusCode = 204;
        response.end();
      };
    });
    const container = mount({ kind: "addGuild" });
    const [name, code] = Array.from(container.querySelectorAll<HTMLInputElement>(".field input"));
    typeInto(name, "Пацаны");
    typeInto(code, "abc");
    click(buttonNamed(container, "Создать сервер"));
    expect(buttonNamed(container, "Вступить").disabled).toBe(true);
    expect(buttonNamed(container, "Создать сервер").disabled).toBe(true);
    await settle(() => answer !== undefined, "the request");
    expect(requests()).toEqual([{ method: "POST", url: "/api/guilds", body: { name: "Пацаны" } }]);
    answer!();
    await settle(() => appStore.getState().modal === null, "the dialog to close");
  });
});

describe("guild settings by role", () => {
  test.each([
    { role: "owner", tabs: ["Обзор", "Каналы", "Участники", "Приглашения", "Удалить сервер"] },
    { role: "admin", tabs: ["Обзор", "Каналы", "Участники", "Приглашения"] },
    { role: "member", tabs: ["Обзор", "Каналы", "Участники", "Приглашения"] },
  ] as const)("$role sees $tabs", ({ role, tabs }) => {
    const container = mount({ kind: "guildSettings", guildId: "g1" }, role);
    expect(container.querySelector(".sn-title")!.textContent).toBe("Наш Сервер");
    expect(buttonTexts(container.querySelector(".settings-nav")!)).toEqual(tabs);
    expect(container.querySelector(".settings-nav button.on")!.textContent).toBe("Обзор");
  });

  const memberView = (container: HTMLElement) =>
    Array.from(container.querySelectorAll(".gs-list .gs-row")).map((row) => ({
      name: row.querySelector("b")!.textContent,
      role: row.querySelector("select")?.value ?? row.querySelector(".role-tag")!.className,
      remove: row.querySelector("button.danger") !== null,
    }));

  test.each([
    {
      role: "owner",
      rows: [
        { name: "ME", role: "role-tag owner", remove: false },
        { name: "ADM", role: "admin", remove: true },
        { name: "MEM", role: "member", remove: true },
      ],
    },
    {
      role: "admin",
      rows: [
        { name: "ME", role: "role-tag admin", remove: false },
        { name: "BOSS", role: "role-tag owner", remove: false },
        { name: "ADM", role: "role-tag admin", remove: false },
        { name: "MEM", role: "role-tag member", remove: true },
      ],
    },
    {
      role: "member",
      rows: [
        { name: "ME", role: "role-tag member", remove: false },
        { name: "BOSS", role: "role-tag owner", remove: false },
        { name: "ADM", role: "role-tag admin", remove: false },
        { name: "MEM", role: "role-tag member", remove: false },
      ],
    },
  ] as const)("the members tab of $role", ({ role, rows }) => {
    const container = mount({ kind: "guildSettings", guildId: "g1" }, role);
    click(buttonNamed(container, "Участники"));
    expect(container.querySelector("h2")!.textContent).toBe("Участники — " + rows.length);
    expect(memberView(container)).toEqual(rows);
  });

  test("the owner changes a role at once and removes a member after confirming", async () => {
    const answers = [false, true];
    const confirm = vi.fn(() => answers.shift()!);
    vi.stubGlobal("confirm", confirm);
    const container = mount({ kind: "guildSettings", guildId: "g1" });
    click(buttonNamed(container, "Участники"));
    pick(container.querySelectorAll<HTMLSelectElement>(".gs-row select")[1], "admin");
    await settle(() => server.received.length === 1, "the role change");
    const memRow = container.querySelectorAll(".gs-row")[2];
    click(memRow.querySelector("button.danger"));
    click(memRow.querySelector("button.danger"));
    await settle(() => server.received.length === 2, "the removal");
    expect(confirm).toHaveBeenCalledWith("Выгнать MEM с сервера?");
    expect(requests()).toEqual([
      { method: "PATCH", url: "/api/guilds/g1/members/mem", body: { role: "admin" } },
      { method: "DELETE", url: "/api/guilds/g1/members/mem", body: undefined },
    ]);
  });

  test("the search narrows the list", () => {
    const container = mount({ kind: "guildSettings", guildId: "g1" });
    click(buttonNamed(container, "Участники"));
    typeInto(container.querySelector<HTMLInputElement>(".gs-search")!, "ad");
    expect(memberView(container).map((row) => row.name)).toEqual(["ADM"]);
  });
});

describe("the channels tab", () => {
  test("ends of the list cannot move further; moving the second up sends position 0", async () => {
    const container = mount({ kind: "guildSettings", guildId: "g1" });
    click(buttonNamed(container, "Каналы"));
    const rows = Array.from(container.querySelectorAll(".gs-list .gs-row"));
    const disabled = rows.map((row) =>
      Array.from(row.querySelectorAll<HTMLButtonElement>("button")).map((b) => b.title + (b.disabled ? " off" : "")),
    );
    expect(disabled).toEqual([
      ["Выше off", "Ниже", "Удалить канал"],
      ["Выше", "Ниже", "Удалить канал"],
      ["Выше", "Ниже off", "Удалить канал"],
    ]);
    click(rows[1].querySelector("button[title='Выше']"));
    await settle(() => server.received.length === 1, "the move");
    expect(requests()).toEqual([{ method: "PATCH", url: "/api/channels/c2", body: { position: 0 } }]);
  });

  test("a name left unchanged or blank renames nothing; a changed one is sent on leaving the field", async () => {
    const container = mount({ kind: "guildSettings", guildId: "g1" });
    click(buttonNamed(container, "Каналы"));
    const input = container.querySelector<HTMLInputElement>(".gs-row .gs-inline")!;
    const leave = () => act(() => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    leave();
    typeInto(input, "  ");
    leave();
    typeInto(input, "флуд ");
    leave();
    await settle(() => server.received.length === 1, "the rename");
    expect(requests()).toEqual([{ method: "PATCH", url: "/api/channels/c1", body: { name: "флуд " } }]);
    // A rename arriving from the server resets the field.
    act(() =>
      appStore.setState({
        guilds: {
          g1: { ...appStore.getState().guilds.g1, channels: [{ ...channel("c1", "g1", 0), name: "флуд" }] },
        },
      }),
    );
    expect(container.querySelector<HTMLInputElement>(".gs-row .gs-inline")!.value).toBe("флуд");
  });

  test("creating from the tab empties the name and keeps the kind", async () => {
    server.respond((_request, response) => response.end("{}"));
    const container = mount({ kind: "guildSettings", guildId: "g1" });
    click(buttonNamed(container, "Каналы"));
    pick(container.querySelector<HTMLSelectElement>(".gs-create select")!, "voice");
    const input = container.querySelector<HTMLInputElement>(".gs-create input")!;
    typeInto(input, "Кабинет");
    click(buttonNamed(container, "Создать"));
    await settle(() => input.value === "", "the field to empty");
    expect(container.querySelector<HTMLSelectElement>(".gs-create select")!.value).toBe("voice");
    expect(requests()).toEqual([
      { method: "POST", url: "/api/guilds/g1/channels", body: { name: "Кабинет", kind: "voice" } },
    ]);
  });
});

describe("deleting the guild", () => {
  test.each([
    { typed: "наш сервер", enabled: false },
    { typed: "Наш Сервер ", enabled: false },
    { typed: " Наш Сервер", enabled: false },
    { typed: "Наш Сервер", enabled: true },
  ])("typed '$typed': enabled $enabled", ({ typed, enabled }) => {
    const container = mount({ kind: "guildSettings", guildId: "g1" });
    click(buttonNamed(container, "Удалить сервер"));
    const input = container.querySelector<HTMLInputElement>(".field input")!;
    expect(input.placeholder).toBe("Наш Сервер");
    typeInto(input, typed);
    expect(buttonNamed(container, "Удалить навсегда").disabled).toBe(!enabled);
  });

  test("the exact name deletes and closes", async () => {
    const container = mount({ kind: "guildSettings", guildId: "g1" });
    click(buttonNamed(container, "Удалить сервер"));
    typeInto(container.querySelector<HTMLInputElement>(".field input")!, "Наш Сервер");
    click(buttonNamed(container, "Удалить навсегда"));
    await settle(() => appStore.getState().modal === null, "the dialog to close");
    expect(requests()).toEqual([{ method: "DELETE", url: "/api/guilds/g1", body: undefined }]);
  });
});

describe("the profile card", () => {
  test("one's own card offers only the profile editor", () => {
    const container = mount({ kind: "profile", userId: "me" });
    expect(buttonTexts(container.querySelector(".modal")!)).toEqual(["", "Редактировать профиль"]);
    expect(container.querySelector(".profile-volume")).toBeNull();
    click(buttonNamed(container, "Редактировать профиль"));
    expect(appStore.getState().modal).toEqual({ kind: "settings", tab: "profile" });
    expect(container.querySelector(".settings-nav button.on")!.textContent).toBe("Мой профиль");
  });

  test.each([
    { relation: undefined, button: "В друзья", disabled: false },
    { relation: "incoming", button: "Принять заявку", disabled: false },
    { relation: "outgoing", button: "Заявка отправлена", disabled: true },
    { relation: "friend", button: "Вы друзья", disabled: true },
  ] as const)("another user with relation $relation", ({ relation, button, disabled }) => {
    signInAs("owner");
    if (relation) appStore.setState({ friends: { mem: relation } });
    appStore.setState({ modal: { kind: "profile", userId: "mem" } });
    view = renderView(<ModalHost />);
    const container = view.container;
    expect(container.querySelector(".profile-volume .field")!.textContent).toBe("Громкость для меня: 100%");
    expect(buttonTexts(container.querySelector(".profile-actions")!)).toEqual(["Написать", button]);
    expect(buttonNamed(container, button).disabled).toBe(disabled);
  });

  test("the volume and the mute are stored for that user", () => {
    const container = mount({ kind: "profile", userId: "mem" });
    const range = container.querySelector<HTMLInputElement>(".profile-volume input[type=range]")!;
    typeInto(range, "150");
    click(container.querySelector(".profile-volume input[type=checkbox]"));
    expect(container.querySelector(".profile-volume .field")!.textContent).toBe("Громкость для меня: 150%");
    expect(JSON.parse(localStorage.getItem("vlm.settings")!)).toMatchObject({
      userVolumes: { mem: 150 },
      localMutes: { mem: true },
    });
  });
});

describe("the own settings", () => {
  test("open on the voice tab without one, each tab in its own container", () => {
    const container = mount({ kind: "settings" });
    expect(buttonTexts(container.querySelector(".settings-nav")!)).toEqual([
      "Мой профиль",
      "Голос и видео",
      "Оформление",
      "Звуки",
      "Приложение",
      "Выйти из аккаунта",
    ]);
    expect(container.querySelector(".settings-nav button.on")!.textContent).toBe("Голос и видео");
    expect(container.querySelector(".settings-inner")!.getAttribute("data-tab")).toBe("voice");
    click(buttonNamed(container, "Звуки"));
    expect(container.querySelector(".settings-inner")!.getAttribute("data-tab")).toBe("sounds");
    click(container.querySelector(".settings-close"));
    expect(appStore.getState().modal).toBeNull();
  });

  test("signing out ends the session here even when the server refuses", async () => {
    server.respond((_request, response) => {
      response.statusCode = 500;
      response.end();
    });
    const container = mount({ kind: "settings" });
    click(buttonNamed(container, "Выйти из аккаунта"));
    await settle(() => appStore.getState().status === "auth", "the sign-out");
    expect(requests()).toEqual([{ method: "POST", url: "/api/auth/logout", body: undefined }]);
    expect(localStorage.getItem("vlm.token")).toBeNull();
    expect(appStore.getState()).toMatchObject({ me: null, modal: null });
    expect(appStore.getState().toast).toBeNull();
  });
});
