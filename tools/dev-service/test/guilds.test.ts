import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Harness, type Person } from "./harness.ts";

describe("guilds, channels and guild messages", () => {
  let h: Harness;
  let owner: Person;
  let member: Person;
  let outsider: Person;
  let guildId: string;
  let textId: string;
  let voiceId: string;

  before(async () => {
    h = await Harness.start();
    owner = await h.user("owner");
    member = await h.user("member");
    outsider = await h.user("outsider");
    await h.ok("POST", "/api/guilds", owner.token, { name: "  Берлога  " });
    const created = await owner.gateway.next("guild_create");
    assert.equal(created.guild.name, "Берлога");
    assert.equal(created.guild.owner_id, owner.id);
    assert.match(created.guild.invite_code, /^[A-Za-z0-9]{8}$/);
    assert.deepEqual(created.guild.members, [{ user_id: owner.id, role: "owner" }]);
    assert.deepEqual(created.users.map((u: any) => u.id), [owner.id]);
    guildId = created.guild.id;
    textId = (await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "общий", kind: "text" })).id;
    voiceId = (await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "Голос", kind: "voice" })).id;

    await h.ok("POST", `/api/invites/${encodeURIComponent(created.guild.invite_code)}`, member.token);
    const joined = await member.gateway.next("guild_create");
    assert.deepEqual(joined.guild.channels.map((c: any) => [c.name, c.kind, c.position]), [
      ["общий", "text", 0],
      ["Голос", "voice", 1],
    ]);
    assert.deepEqual(new Set(joined.users.map((u: any) => u.id)), new Set([owner.id, member.id]));
    // The newcomer is asked to reconnect to learn the others' presence and voice.
    await member.gateway.next("resync");
    const memberJoin = await owner.gateway.next("member_join");
    assert.deepEqual([memberJoin.guild_id, memberJoin.user.id, memberJoin.role], [guildId, member.id, "member"]);
    await owner.gateway.next("presence", (d) => d.user_id === member.id && d.online === true);
  });
  after(() => h.close());

  /** Runs `act`, then checks who got a frame of `type` and who did not. */
  async function expectFrames(
    act: () => Promise<unknown>,
    type: string,
    receivers: Person[],
    others: Person[],
  ): Promise<any[]> {
    for (const p of [...receivers, ...others]) p.gateway.clear();
    await act();
    const got = await Promise.all(receivers.map((p) => p.gateway.next(type)));
    for (const p of others) {
      await h.settle(p);
      assert.equal(p.gateway.has(type), false, `${type} must not reach this user`);
    }
    return got;
  }

  let messageId = "";
  const cases: Array<{
    name: string;
    type: string;
    act: () => Promise<unknown>;
    to: () => Person[];
    notTo: () => Person[];
    check: (d: any) => void;
  }> = [
    {
      name: "a new text channel",
      type: "channel_create",
      act: () => h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "мемы", kind: "text" }),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => assert.deepEqual([d.guild_id, d.name, d.kind, d.position], [guildId, "мемы", "text", 2]),
    },
    {
      name: "a guild rename",
      type: "guild_update",
      act: () => h.ok("PATCH", `/api/guilds/${guildId}`, owner.token, { name: "Нора" }),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => assert.deepEqual(Object.keys(d), ["id", "name", "icon", "owner_id", "invite_code"]),
    },
    {
      name: "a new invite code",
      type: "guild_update",
      act: () => h.ok("POST", `/api/guilds/${guildId}/invite/reset`, owner.token),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => assert.match(d.invite_code, /^[A-Za-z0-9]{8}$/),
    },
    {
      name: "a role change",
      type: "member_update",
      act: () => h.ok("PATCH", `/api/guilds/${guildId}/members/${member.id}`, owner.token, { role: "admin" }),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => assert.deepEqual(d, { guild_id: guildId, user_id: member.id, role: "admin" }),
    },
    {
      name: "a message",
      type: "message_create",
      act: async () => {
        messageId = (await h.ok("POST", `/api/channels/${textId}/messages`, member.token, { content: "привет", attachments: [] })).id;
      },
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => {
        assert.equal(d.guild_id, guildId);
        assert.deepEqual(Object.keys(d.message), [
          "id", "channel_id", "author_id", "content", "attachments", "reply_to", "edited_at", "created_at", "reactions",
        ]);
        assert.deepEqual([d.message.channel_id, d.message.author_id, d.message.content], [textId, member.id, "привет"]);
      },
    },
    {
      name: "an edit",
      type: "message_update",
      act: () => h.ok("PATCH", `/api/messages/${messageId}`, member.token, { content: "привет всем" }),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => {
        assert.equal(d.message.content, "привет всем");
        assert.equal(typeof d.message.edited_at, "number");
      },
    },
    {
      name: "a reaction",
      type: "reaction_add",
      act: () => h.ok("PUT", `/api/messages/${messageId}/reactions/${encodeURIComponent("❤️")}`, owner.token),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => assert.deepEqual(d, { channel_id: textId, message_id: messageId, emoji: "❤️", user_id: owner.id }),
    },
    {
      name: "a reaction taken back",
      type: "reaction_remove",
      act: () => h.ok("DELETE", `/api/messages/${messageId}/reactions/${encodeURIComponent("❤️")}`, owner.token),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => assert.deepEqual(d, { channel_id: textId, message_id: messageId, emoji: "❤️", user_id: owner.id }),
    },
    {
      name: "typing in a channel",
      type: "typing",
      act: async () => member.gateway.send("typing", { channel_id: textId }),
      to: () => [owner],
      notTo: () => [outsider, member],
      check: (d) => assert.deepEqual(d, { channel_id: textId, user_id: member.id }),
    },
    {
      name: "joining a voice channel",
      type: "voice_state",
      act: async () => member.gateway.send("voice", { channel_id: voiceId, muted: true, deafened: false, video: false, streaming: true }),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) =>
        assert.deepEqual(d, { user_id: member.id, channel_id: voiceId, muted: true, deafened: false, video: false, streaming: true }),
    },
    {
      name: "a deleted message",
      type: "message_delete",
      act: () => h.ok("DELETE", `/api/messages/${messageId}`, owner.token),
      to: () => [owner, member],
      notTo: () => [outsider],
      check: (d) => assert.deepEqual(d, { channel_id: textId, id: messageId }),
    },
  ];

  for (const c of cases) {
    test(`${c.name} reaches the guild's members only`, async () => {
      const frames = await expectFrames(c.act, c.type, c.to(), c.notTo());
      for (const d of frames) c.check(d);
    });
  }

  test("deleting a voice channel announces it and empties it", async () => {
    const id = (await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "временный", kind: "voice" })).id;
    member.gateway.send("voice", { channel_id: id, muted: false, deafened: false, video: false, streaming: false });
    for (const p of [owner, member]) await p.gateway.next("voice_state", (d) => d.channel_id === id);
    await h.ok("DELETE", `/api/channels/${id}`, member.token);
    for (const p of [owner, member]) {
      assert.deepEqual(await p.gateway.next("channel_delete", (d) => d.id === id), { guild_id: guildId, id });
      assert.equal((await p.gateway.next("voice_state", (d) => d.user_id === member.id)).channel_id, null);
    }
    assert.equal((await h.call("POST", "/api/voice/token", { token: member.token, body: { channel_id: id } })).status, 404);
  });

  test("the same reaction given twice is kept once and announced once", async () => {
    const id = (await h.ok("POST", `/api/channels/${textId}/messages`, owner.token, { content: "x" })).id;
    const path = `/api/messages/${id}/reactions/${encodeURIComponent("👍")}`;
    await h.ok("PUT", path, member.token);
    await h.ok("PUT", path, member.token);
    await h.ok("PUT", path, owner.token);
    const page = await h.ok("GET", `/api/channels/${textId}/messages?limit=50`, owner.token);
    assert.deepEqual(page.at(-1).reactions, [{ emoji: "👍", users: [member.id, owner.id] }]);
  });

  const refusals: Array<{ name: string; who: () => Person; method: string; path: () => string; body?: unknown; status: number; error: string }> = [
    { name: "an outsider reads a channel", who: () => outsider, method: "GET", path: () => `/api/channels/${textId}/messages?limit=50`, status: 404, error: "Канал не найден" },
    { name: "an outsider renames the guild", who: () => outsider, method: "PATCH", path: () => `/api/guilds/${guildId}`, body: { name: "x" }, status: 404, error: "Сервер не найден" },
    { name: "the owner leaves", who: () => owner, method: "POST", path: () => `/api/guilds/${guildId}/leave`, status: 400, error: "Владелец не может покинуть сервер — его можно только удалить" },
    { name: "an admin changes a role", who: () => member, method: "PATCH", path: () => `/api/guilds/${guildId}/members/${owner.id}`, body: { role: "member" }, status: 403, error: "Недостаточно прав" },
    { name: "an admin removes the owner", who: () => member, method: "DELETE", path: () => `/api/guilds/${guildId}/members/${owner.id}`, status: 403, error: "Недостаточно прав" },
    { name: "an admin deletes the guild", who: () => member, method: "DELETE", path: () => `/api/guilds/${guildId}`, status: 403, error: "Недостаточно прав" },
    { name: "a blank channel name", who: () => owner, method: "POST", path: () => `/api/guilds/${guildId}/channels`, body: { name: "  ", kind: "text" }, status: 400, error: "Название канала — от 1 до 100 символов" },
    { name: "an unknown channel kind", who: () => owner, method: "POST", path: () => `/api/guilds/${guildId}/channels`, body: { name: "a", kind: "video" }, status: 400, error: "Тип канала — text или voice" },
    { name: "a message to a voice channel", who: () => owner, method: "POST", path: () => `/api/channels/${voiceId}/messages`, body: { content: "a" }, status: 400, error: "В голосовой канал нельзя писать" },
    { name: "an empty message", who: () => owner, method: "POST", path: () => `/api/channels/${textId}/messages`, body: { content: "   ", attachments: [] }, status: 400, error: "Пустое сообщение" },
    { name: "an attachment that was never uploaded", who: () => owner, method: "POST", path: () => `/api/channels/${textId}/messages`, body: { content: "", attachments: [{ url: "javascript:alert(1)", name: "a", mime: "text/html", size: 1 }] }, status: 400, error: "Вложение не найдено — загрузи файл заново" },
    { name: "a reply to an unknown message", who: () => owner, method: "POST", path: () => `/api/channels/${textId}/messages`, body: { content: "a", reply_to: "m-none" }, status: 400, error: "Сообщение, на которое ты отвечаешь, не найдено" },
    { name: "an unknown invite", who: () => outsider, method: "POST", path: () => "/api/invites/nope", status: 404, error: "Приглашение не найдено" },
    { name: "an empty invite code", who: () => outsider, method: "POST", path: () => "/api/invites/", status: 404, error: "Приглашение не найдено" },
  ];
  for (const c of refusals) {
    test(`refused: ${c.name}`, async () => {
      const reply = await h.call(c.method, c.path(), { token: c.who().token, body: c.body });
      assert.equal(reply.status, c.status);
      assert.equal(reply.body.error, c.error);
    });
  }

  test("editing someone else's message is refused, and deleting it is left to managers", async () => {
    const id = (await h.ok("POST", `/api/channels/${textId}/messages`, owner.token, { content: "моё" })).id;
    const edit = await h.call("PATCH", `/api/messages/${id}`, { token: member.token, body: { content: "чужое" } });
    assert.equal(edit.status, 403);
    await h.ok("PATCH", `/api/guilds/${guildId}/members/${member.id}`, owner.token, { role: "member" });
    assert.equal((await h.call("DELETE", `/api/messages/${id}`, { token: member.token })).status, 403);
    await h.ok("PATCH", `/api/guilds/${guildId}/members/${member.id}`, owner.token, { role: "admin" });
    assert.equal((await h.call("DELETE", `/api/messages/${id}`, { token: member.token })).status, 204);
  });

  test("moving a channel renumbers the list and announces each changed channel", async () => {
    const last = await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "последний", kind: "text" });
    await h.settle(owner);
    owner.gateway.clear();
    await h.ok("PATCH", `/api/channels/${last.id}`, owner.token, { position: 0 });
    await h.settle(owner);
    const updates = owner.gateway.frames.filter((f) => f.t === "channel_update").map((f) => [f.d.name, f.d.position]);
    assert.deepEqual(updates.find(([name]) => name === "последний"), ["последний", 0]);
    const ready = ((await h.gateway(owner.token)) as any).ready;
    const channels = ready.guilds.find((g: any) => g.id === guildId).channels;
    assert.deepEqual(channels.map((c: any) => c.position), channels.map((_: unknown, i: number) => i));
    assert.equal(channels[0].name, "последний");
    assert.equal(updates.length, channels.length, "every channel moved one place down");
  });

  test("history pages are oldest first, 50 at most, and page back past a deleted message", async () => {
    const id = (await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "история", kind: "text" })).id;
    const ids: string[] = [];
    for (let i = 0; i < 120; i += 1) {
      ids.push((await h.ok("POST", `/api/channels/${id}/messages`, owner.token, { content: `n${i}` })).id);
    }
    const newest = await h.ok("GET", `/api/channels/${id}/messages?limit=50`, owner.token);
    assert.deepEqual(newest.map((m: any) => m.content), ids.slice(70).map((_, i) => `n${70 + i}`));
    await h.ok("DELETE", `/api/messages/${ids[70]}`, owner.token);
    const older = await h.ok("GET", `/api/channels/${id}/messages?before=${ids[70]}&limit=50`, owner.token);
    assert.deepEqual(older.map((m: any) => m.content), ids.slice(20, 70).map((_, i) => `n${20 + i}`));
    const oldest = await h.ok("GET", `/api/channels/${id}/messages?before=${ids[20]}&limit=50`, owner.token);
    assert.equal(oldest.length, 20);
  });

  test("leaving, removal and deletion: the user concerned gets guild_delete, the rest member_leave", async () => {
    const a = await h.user("leaves");
    const b = await h.user("removed");
    const ready = ((await h.gateway(owner.token)) as any).ready;
    const code = ready.guilds.find((g: any) => g.id === guildId).invite_code;
    for (const p of [a, b]) {
      await h.ok("POST", `/api/invites/${code}`, p.token);
      await p.gateway.next("guild_create");
    }
    a.gateway.send("voice", { channel_id: voiceId, muted: false, deafened: false, video: false, streaming: false });
    await owner.gateway.next("voice_state", (d) => d.user_id === a.id && d.channel_id === voiceId);

    owner.gateway.clear();
    await h.ok("POST", `/api/guilds/${guildId}/leave`, a.token);
    assert.deepEqual(await a.gateway.next("guild_delete"), { id: guildId });
    assert.deepEqual(await owner.gateway.next("member_leave"), { guild_id: guildId, user_id: a.id });
    assert.equal((await owner.gateway.next("voice_state", (d) => d.user_id === a.id)).channel_id, null);

    await h.ok("DELETE", `/api/guilds/${guildId}/members/${b.id}`, member.token);
    assert.deepEqual(await b.gateway.next("guild_delete"), { id: guildId });
    assert.deepEqual(await member.gateway.next("member_leave", (d) => d.user_id === b.id), { guild_id: guildId, user_id: b.id });

    await h.ok("DELETE", `/api/guilds/${guildId}`, owner.token);
    for (const p of [owner, member]) assert.deepEqual(await p.gateway.next("guild_delete"), { id: guildId });
    assert.equal((await h.call("GET", `/api/channels/${textId}/messages?limit=50`, { token: owner.token })).status, 404);
  });
});
