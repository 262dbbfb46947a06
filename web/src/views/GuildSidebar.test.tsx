import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { appStore, initialAppState, normaliseGuild } from "../core/appStore";
import type { GuildRole } from "../core/types";
import { channel, user, wireGuild } from "../../testing/records";
import { buttonTexts, renderView, type MountedView } from "../../testing/renderView";
import { GuildBar } from "./GuildBar";
import { GuildSidebar } from "./GuildSidebar";

let view: MountedView | undefined;

function signInAs(role: GuildRole): void {
  const owner = role === "owner" ? "me" : "boss";
  const members = [{ user_id: "me", role }, ...(owner === "me" ? [] : [{ user_id: owner, role: "owner" as const }])];
  const guild = normaliseGuild(
    wireGuild("g1", {
      owner_id: owner,
      channels: [channel("t1", "g1", 0), channel("v1", "g1", 1, "voice"), channel("t2", "g1", 2), channel("v2", "g1", 3, "voice")],
      members,
    }),
  );
  appStore.setState({
    ...initialAppState(),
    status: "ready",
    me: user("me"),
    users: { me: user("me"), boss: user("boss") },
    guilds: { g1: guild },
    guildOrder: ["g1"],
    currentGuild: "g1",
    currentChannel: { g1: "t1" },
  });
}

function openGuildMenu(container: HTMLElement): string[] {
  act(() => container.querySelector<HTMLButtonElement>(".guild-name")!.click());
  return buttonTexts(container.querySelector(".dropdown")!);
}

beforeEach(() => appStore.setState(initialAppState(), true));
afterEach(() => view?.unmount());

describe("channel controls by role", () => {
  test.each([
    { role: "owner", menu: ["Пригласить друзей", "Настройки сервера", "Создать канал"], manage: true },
    { role: "admin", menu: ["Пригласить друзей", "Настройки сервера", "Создать канал", "Покинуть сервер"], manage: true },
    { role: "member", menu: ["Пригласить друзей", "Покинуть сервер"], manage: false },
  ] as const)("$role", ({ role, menu, manage }) => {
    signInAs(role);
    view = renderView(<GuildSidebar />);
    const { container } = view;

    expect(openGuildMenu(container)).toEqual(menu);
    expect(container.querySelectorAll(".ch-group-head .icon-btn[title='Создать канал']")).toHaveLength(manage ? 2 : 0);
    const rows = Array.from(container.querySelectorAll<HTMLElement>(".ch-row"));
    expect(rows).toHaveLength(4);
    for (const row of rows) {
      expect(row.querySelector(".row-actions") !== null).toBe(manage);
      expect(row.getAttribute("draggable")).toBe(manage ? "true" : "false");
    }
  });
});

describe("badges", () => {
  test("home counts requests and unread conversations without a cap; channel badges cap at 99+ and hide when active", () => {
    signInAs("member");
    appStore.setState({
      friends: { a: "incoming", b: "incoming", c: "outgoing", d: "friend" },
      dms: { d1: { id: "d1", user_id: "a", last_at: 0 }, d2: { id: "d2", user_id: "b", last_at: 0 } },
      unread: { d1: 150, d2: 3, t1: 7, t2: 100, gone: 9 },
    });
    view = renderView(
      <>
        <GuildBar />
        <GuildSidebar />
      </>,
    );
    const { container } = view;
    expect(container.querySelector(".home-badge")?.textContent).toBe("155");
    expect(container.querySelector(".guild-item.active")?.classList.contains("unread")).toBe(true);
    const badge = (name: string) =>
      Array.from(container.querySelectorAll(".ch-row")).find((r) => r.textContent?.includes(name))?.querySelector(".badge")
        ?.textContent;
    expect(badge("t1-name")).toBeUndefined();
    expect(badge("t2-name")).toBe("99+");
  });
});

describe("channel operations", () => {
  test("a drop sends the place in the whole channel list; a drop on itself sends nothing", async () => {
    signInAs("admin");
    const requests: Array<[string, string]> = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        requests.push([init.method ?? "GET", url + " " + String(init.body)]);
        return new Response("{}", { status: 200 });
      }),
    );
    view = renderView(<GuildSidebar />);
    const row = (name: string) =>
      Array.from(view!.container.querySelectorAll<HTMLElement>(".ch-row")).find((r) => r.textContent?.includes(name))!;
    // A browser renders between the start of a drag and its drop.
    const fire = (name: string, type: string) => act(() => void row(name).dispatchEvent(new Event(type, { bubbles: true })));
    const drag = (from: string, to: string) => {
      fire(from, "dragstart");
      fire(to, "drop");
    };

    drag("t2-name", "t2-name");
    drag("t2-name", "t1-name");
    // A drag started among the text channels and dropped on a voice row moves nothing.
    drag("t1-name", "v1-name");
    // Nor does one after a voice drag that ended without a drop.
    fire("v1-name", "dragstart");
    fire("v1-name", "dragend");
    drag("t1-name", "v2-name");
    drag("v2-name", "v1-name");
    await act(async () => {});

    expect(requests).toEqual([
      ["PATCH", expect.stringMatching(/\/api\/channels\/t2 \{"position":0\}$/)],
      ["PATCH", expect.stringMatching(/\/api\/channels\/v2 \{"position":1\}$/)],
    ]);
  });

  test("rename sends the typed name; a cancelled or unchanged answer sends nothing", async () => {
    signInAs("owner");
    const bodies: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        bodies.push(String(init.body));
        return new Response("{}", { status: 200 });
      }),
    );
    const answers = [null, "t1-name", "  new <b>name</b>  "];
    vi.stubGlobal("prompt", vi.fn(() => answers.shift()));
    view = renderView(<GuildSidebar />);
    const rename = view.container.querySelector<HTMLButtonElement>(".ch-row [title='Переименовать']")!;
    for (let i = 0; i < 3; i += 1) await act(async () => rename.click());

    expect(window.prompt).toHaveBeenCalledWith("Новое название канала", "t1-name");
    expect(bodies).toEqual([JSON.stringify({ name: "  new <b>name</b>  " })]);
    // Clicking an action does not open the channel behind it.
    expect(appStore.getState().currentChannel.g1).toBe("t1");
  });

  test("a failed leave shows the server's text and changes nothing", async () => {
    signInAs("member");
    vi.stubGlobal("confirm", vi.fn(() => true));
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(JSON.stringify({ error: "Нельзя" }), { status: 403 })),
    );
    view = renderView(<GuildSidebar />);
    openGuildMenu(view.container);
    const button = Array.from(view.container.querySelectorAll<HTMLButtonElement>(".dropdown button")).find((b) =>
      b.textContent?.startsWith("Покинуть сервер"),
    )!;
    await act(async () => button.click());

    expect(window.confirm).toHaveBeenCalledWith("Выйти с сервера «g1-name»?");
    expect(appStore.getState().toast).toEqual({ text: "Нельзя", kind: "error" });
    expect(appStore.getState().guildOrder).toEqual(["g1"]);
    // Any click inside the menu closes it.
    expect(view.container.querySelector(".dropdown")).toBeNull();
  });
});
