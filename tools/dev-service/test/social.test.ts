import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Harness, type Person } from "./harness.ts";

describe("friends, direct conversations, calls and presence", () => {
  let h: Harness;
  before(async () => {
    h = await Harness.start();
  });
  after(() => h.close());

  test("a friend request, its acceptance and its end reach both sides with their own view", async () => {
    const ann = await h.user("ann");
    const bob = await h.user("bob");
    await h.ok("POST", "/api/friends", ann.token, { username: "BOB" });
    assert.deepEqual([(await ann.gateway.next("friend_update")).status, (await bob.gateway.next("friend_update")).status], ["outgoing", "incoming"]);
    const again = await h.call("POST", "/api/friends", { token: ann.token, body: { user_id: bob.id } });
    assert.deepEqual([again.status, again.body.error], [409, "Заявка уже отправлена"]);

    await h.ok("POST", `/api/friends/${ann.id}/accept`, bob.token);
    const toAnn = await ann.gateway.next("friend_update");
    assert.deepEqual([toAnn.user.id, toAnn.status], [bob.id, "friend"]);
    assert.equal((await bob.gateway.next("friend_update")).status, "friend");
    // Friends see each other online from now on.
    await ann.gateway.next("presence", (d) => d.user_id === bob.id && d.online === true);
    await bob.gateway.next("presence", (d) => d.user_id === ann.id && d.online === true);

    await h.ok("DELETE", `/api/friends/${ann.id}`, bob.token);
    assert.equal((await ann.gateway.next("friend_update")).status, "none");
    assert.equal((await bob.gateway.next("friend_update")).status, "none");
    assert.equal((await h.call("DELETE", `/api/friends/${ann.id}`, { token: bob.token })).status, 404);
  });

  test("asking someone who already asked makes friends at once", async () => {
    const cat = await h.user("cat");
    const dan = await h.user("dan");
    await h.ok("POST", "/api/friends", cat.token, { user_id: dan.id });
    await h.ok("POST", "/api/friends", dan.token, { user_id: cat.id });
    await cat.gateway.next("friend_update", (d) => d.status === "friend");
    await dan.gateway.next("friend_update", (d) => d.status === "friend");
    const ready = ((await h.gateway(cat.token)) as any).ready;
    assert.deepEqual(ready.friends, [{ user_id: dan.id, status: "friend" }]);
  });

  const friendRefusals = [
    { name: "oneself", body: (me: Person) => ({ user_id: me.id }), status: 400, error: "Нельзя добавить в друзья самого себя" },
    { name: "an unknown login", body: () => ({ username: "nobody-here" }), status: 404, error: "Пользователь не найден" },
    { name: "no one named", body: () => ({}), status: 400, error: "Пользователь не найден" },
  ];
  for (const c of friendRefusals) {
    test(`a friend request to ${c.name} is refused`, async () => {
      const me = await h.user(`req${Math.floor(Math.random() * 1e6)}`);
      const reply = await h.call("POST", "/api/friends", { token: me.token, body: c.body(me) });
      assert.deepEqual([reply.status, reply.body.error], [c.status, c.error]);
    });
  }

  test("user search needs two characters and leaves out the searcher", async () => {
    const eva = await h.user("eva-search");
    await h.user("eva-other");
    assert.deepEqual(await h.ok("GET", "/api/users/search?q=e", eva.token), []);
    const found = await h.ok("GET", `/api/users/search?q=${encodeURIComponent(" EVA- ")}`, eva.token);
    assert.deepEqual(found.map((u: any) => u.username), ["eva-other"]);
  });

  test("a conversation is created once and its messages reach exactly its two users", async () => {
    const fay = await h.user("fay");
    const gus = await h.user("gus");
    const third = await h.user("third");
    const dm = await h.ok("POST", "/api/dms", fay.token, { user_id: gus.id });
    assert.deepEqual(Object.keys(dm), ["id", "user_id", "last_at"]);
    assert.equal(dm.user_id, gus.id);
    const toGus = await gus.gateway.next("dm_create");
    assert.deepEqual([toGus.dm.id, toGus.dm.user_id, toGus.user.id], [dm.id, fay.id, fay.id]);
    assert.deepEqual((await h.ok("POST", "/api/dms", gus.token, { user_id: fay.id })).id, dm.id);

    const sent = await h.ok("POST", `/api/dms/${dm.id}/messages`, fay.token, { content: "хай" });
    for (const p of [fay, gus]) {
      const d = await p.gateway.next("dm_message_create");
      assert.deepEqual([d.dm_id, d.message.channel_id, d.message.content], [dm.id, dm.id, "хай"]);
    }
    gus.gateway.send("typing", { dm_id: dm.id });
    assert.deepEqual(await fay.gateway.next("typing"), { channel_id: dm.id, user_id: gus.id });

    await h.ok("PUT", `/api/messages/${sent.id}/reactions/${encodeURIComponent("🔥")}`, gus.token);
    assert.deepEqual(await fay.gateway.next("reaction_add"), { channel_id: dm.id, message_id: sent.id, emoji: "🔥", user_id: gus.id });
    await h.ok("PATCH", `/api/dm-messages/${sent.id}`, fay.token, { content: "хай!" });
    assert.equal((await gus.gateway.next("dm_message_update")).message.content, "хай!");
    assert.equal((await h.call("PATCH", `/api/messages/${sent.id}`, { token: fay.token, body: { content: "x" } })).status, 404);
    assert.equal((await h.call("DELETE", `/api/dm-messages/${sent.id}`, { token: gus.token })).status, 403);
    await h.ok("DELETE", `/api/dm-messages/${sent.id}`, fay.token);
    assert.deepEqual(await gus.gateway.next("dm_message_delete"), { channel_id: dm.id, id: sent.id });

    assert.equal((await h.call("GET", `/api/dms/${dm.id}/messages?limit=50`, { token: third.token })).status, 404);
    await h.settle(third);
    assert.deepEqual(third.gateway.types().filter((t) => t.startsWith("dm") || t === "typing"), []);
    const ready = ((await h.gateway(gus.token)) as any).ready;
    assert.equal(ready.dms[0].id, dm.id);
    assert.ok(ready.dms[0].last_at >= sent.created_at);
  });

  test("a call rings the partner, is answered, and ends when one side is left alone", async () => {
    const hal = await h.user("hal");
    const ivy = await h.user("ivy");
    const dm = await h.ok("POST", "/api/dms", hal.token, { user_id: ivy.id });
    const token = await h.ok("POST", `/api/dms/${dm.id}/call`, hal.token, {});
    assert.deepEqual(Object.keys(token), ["url", "token"]);
    const ringing = { dm_id: dm.id, caller: hal.id, participants: [hal.id], ringing: [ivy.id], ended: false };
    assert.deepEqual(await ivy.gateway.next("call_state"), ringing);
    assert.deepEqual(await hal.gateway.next("call_state"), ringing);
    assert.deepEqual(((await h.gateway(ivy.token)) as any).ready.calls, [ringing]);

    await h.ok("POST", `/api/dms/${dm.id}/call`, ivy.token, {});
    assert.deepEqual((await hal.gateway.next("call_state")).participants, [hal.id, ivy.id]);
    await h.ok("POST", `/api/dms/${dm.id}/call/leave`, ivy.token);
    const ended = await hal.gateway.next("call_state", (d) => d.ended);
    assert.deepEqual(ended.participants, [hal.id]);
    assert.deepEqual(((await h.gateway(ivy.token)) as any).ready.calls, []);
  });

  test("declining the only rung person ends the call; a stream token needs a place in the call", async () => {
    const jon = await h.user("jon");
    const kim = await h.user("kim");
    const dm = await h.ok("POST", "/api/dms", jon.token, { user_id: kim.id });
    const refused = await h.call("POST", `/api/dms/${dm.id}/call`, { token: jon.token, body: { screen: true } });
    assert.deepEqual([refused.status, refused.body.error], [409, "Сначала присоединись к звонку"]);
    await h.ok("POST", `/api/dms/${dm.id}/call`, jon.token, {});
    await h.ok("POST", `/api/dms/${dm.id}/call`, jon.token, { screen: true });
    await h.ok("POST", `/api/dms/${dm.id}/call/decline`, kim.token);
    const ended = await jon.gateway.next("call_state", (d) => d.ended);
    assert.deepEqual([ended.ringing, ended.participants], [[], [jon.id]]);
    // Leaving a call that is over is not an error.
    assert.equal((await h.call("POST", `/api/dms/${dm.id}/call/leave`, { token: jon.token })).status, 204);
  });

  test("presence: invisible looks offline to others, the chooser gets the echo, going away is told", async () => {
    const lea = await h.user("lea");
    const max = await h.user("max");
    await h.ok("POST", "/api/friends", lea.token, { user_id: max.id });
    await h.ok("POST", `/api/friends/${lea.id}/accept`, max.token);
    await max.gateway.next("presence", (d) => d.user_id === lea.id);

    lea.gateway.send("presence", { status: "dnd" });
    assert.deepEqual(await max.gateway.next("presence", (d) => d.user_id === lea.id), { user_id: lea.id, online: true, status: "dnd" });
    assert.equal((await lea.gateway.next("presence", (d) => d.user_id === lea.id && d.status === "dnd")).status, "dnd");

    lea.gateway.send("presence", { status: "invisible" });
    assert.deepEqual(await max.gateway.next("presence", (d) => d.user_id === lea.id), { user_id: lea.id, online: false, status: "" });
    await lea.gateway.next("presence", (d) => d.user_id === lea.id && d.status === "invisible");
    const maxReady = ((await h.gateway(max.token)) as any).ready;
    assert.equal(maxReady.online.includes(lea.id), false);
    assert.equal(maxReady.statuses[lea.id], undefined);

    lea.gateway.send("presence", { status: "bogus" });
    lea.gateway.send("presence", { status: "online" });
    assert.equal((await max.gateway.next("presence", (d) => d.user_id === lea.id)).status, "online");

    lea.gateway.close();
    assert.deepEqual(await max.gateway.next("presence", (d) => d.user_id === lea.id), { user_id: lea.id, online: false, status: "" });
  });

  test("an idle status does not outlive the connection, a chosen one does", async () => {
    const ned = await h.user("ned");
    ned.gateway.send("presence", { status: "idle" });
    await ned.gateway.next("presence", (d) => d.status === "idle");
    ned.gateway.close();
    await ned.gateway.closed;
    const again = (await h.gateway(ned.token)) as any;
    assert.equal(again.ready.my_status, "online");
    again.send("presence", { status: "dnd" });
    await again.next("presence", (d: any) => d.status === "dnd");
    again.close();
    await again.closed;
    assert.equal(((await h.gateway(ned.token)) as any).ready.my_status, "dnd");
  });

  test("a profile change reaches the user and everyone who sees them", async () => {
    const oli = await h.user("oli");
    const pam = await h.user("pam");
    const stranger = await h.user("stranger");
    await h.ok("POST", "/api/dms", oli.token, { user_id: pam.id });
    await h.ok("PATCH", "/api/me", oli.token, { color: "#112233" });
    for (const p of [oli, pam]) assert.equal((await p.gateway.next("user_update", (d) => d.id === oli.id)).color, "#112233");
    await h.settle(stranger);
    assert.equal(stranger.gateway.frames.some((f) => f.t === "user_update" && f.d.id === oli.id), false);

    const refusals = [
      { body: { color: "red" }, error: "Цвет нужен в виде #rrggbb" },
      { body: { banner: "#12345" }, error: "Цвет нужен в виде #rrggbb" },
      { body: { about: "я".repeat(191) }, error: "«О себе» — не длиннее 190 символов" },
      { body: { status: "a", about: "b" }, error: "Нужно передать ровно одно поле профиля" },
      { body: {}, error: "Нужно передать ровно одно поле профиля" },
      { body: { avatar: "/files/nothing" }, error: "Файл не найден" },
    ];
    for (const c of refusals) {
      const reply = await h.call("PATCH", "/api/me", { token: oli.token, body: c.body });
      assert.deepEqual([reply.status, reply.body.error], [400, c.error], JSON.stringify(c.body));
    }
    await h.ok("PATCH", "/api/me", oli.token, { banner: "" });
    await h.ok("PATCH", "/api/me", oli.token, { avatar: null });
  });
});
