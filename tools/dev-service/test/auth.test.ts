import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { GatewayClient, Harness } from "./harness.ts";

describe("sign-in and registration", () => {
  let h: Harness;
  before(async () => {
    h = await Harness.start();
  });
  after(() => h.close());

  test("a registered user signs in with the same password, whatever the login's letter case", async () => {
    await h.register("Mira", { display_name: "Мира" });
    const login = await h.call("POST", "/api/auth/login", { body: { username: "mira", password: "secret-pass" } });
    assert.equal(login.status, 200);
    assert.match(login.body.token, /^[\w-]{20,}$/);
    const client = await h.gateway(login.body.token);
    const ready = (client as any).ready;
    assert.equal(ready.user.username, "Mira");
    assert.equal(ready.user.display_name, "Мира");
    assert.deepEqual(Object.keys(ready.user), ["id", "username", "display_name", "avatar", "color", "banner", "status", "about"]);
    assert.match(ready.user.color, /^#[0-9a-f]{6}$/);
    assert.equal(ready.app_name, "Вельмора");
  });

  const refusals = [
    { name: "taken login", path: "register", body: { username: "MIRA", password: "secret-pass" }, status: 409, error: "Этот логин уже занят" },
    { name: "short password", path: "register", body: { username: "newbie", password: "123" }, status: 400, error: /Пароль/ },
    { name: "login with spaces", path: "register", body: { username: "a b", password: "secret-pass" }, status: 400, error: /Логин/ },
    { name: "missing login", path: "register", body: { password: "secret-pass" }, status: 400, error: /Логин/ },
    { name: "unknown invite", path: "register", body: { username: "inv", password: "secret-pass", invite: "nope" }, status: 404, error: "Приглашение не найдено" },
    { name: "wrong password", path: "login", body: { username: "mira", password: "wrong-pass" }, status: 401, error: "Неверный логин или пароль" },
    { name: "unknown login", path: "login", body: { username: "ghost", password: "secret-pass" }, status: 401, error: "Неверный логин или пароль" },
    { name: "password not text", path: "login", body: { username: "mira", password: 5 }, status: 400, error: "Неверный логин или пароль" },
  ];
  for (const c of refusals) {
    test(`refused: ${c.name}`, async () => {
      const reply = await h.call("POST", `/api/auth/${c.path}`, { body: c.body });
      assert.equal(reply.status, c.status);
      if (typeof c.error === "string") assert.equal(reply.body.error, c.error);
      else assert.match(reply.body.error, c.error);
    });
  }

  test("an invite code given at registration makes the new user a member", async () => {
    const owner = await h.user("inviter");
    await h.ok("POST", "/api/guilds", owner.token, { name: "Клуб" });
    const guild = (await owner.gateway.next("guild_create")).guild;
    const token = await h.register("invitee", { invite: guild.invite_code });
    const joined = await owner.gateway.next("member_join");
    assert.equal(joined.guild_id, guild.id);
    assert.equal(joined.user.username, "invitee");
    const ready = ((await h.gateway(token)) as any).ready;
    assert.deepEqual(ready.guilds.map((g: any) => g.id), [guild.id]);
  });

  test("calls without a valid token get 401 with an error text", async () => {
    for (const token of [undefined, "made-up"]) {
      const reply = await h.call("PATCH", "/api/me", { token, body: { status: "x" } });
      assert.equal(reply.status, 401);
      assert.equal(reply.body.error, "Нужно войти заново");
    }
  });

  test("the gateway closes with 4001 for an unknown or missing token", async () => {
    for (const token of ["made-up", ""]) {
      const client = GatewayClient.open(h.url, token);
      assert.equal(await client.closed, 4001);
      assert.equal(client.has("ready"), false);
    }
  });

  test("signing out ends the session: its sockets close with 4001 and its token stops working", async () => {
    const person = await h.user("leaver");
    const other = await h.call("POST", "/api/auth/login", { body: { username: "leaver", password: "secret-pass" } });
    const otherSocket = await h.gateway(other.body.token);
    assert.equal((await h.call("POST", "/api/auth/logout", { token: person.token })).status, 204);
    assert.equal(await person.gateway.closed, 4001);
    assert.equal((await h.call("PATCH", "/api/me", { token: person.token, body: { status: "x" } })).status, 401);
    // The other session of the same user is untouched.
    await h.ok("PATCH", "/api/me", other.body.token, { status: "still here" });
    assert.equal((await otherSocket.next("user_update")).status, "still here");
  });

  test("a password change needs the current password and takes effect at once", async () => {
    const person = await h.user("changer");
    const wrong = await h.call("POST", "/api/me/password", { token: person.token, body: { old: "nope-nope", new: "another-pass" } });
    assert.equal(wrong.status, 400, "a wrong current password must not read as a lost session");
    assert.equal(wrong.body.error, "Неверный текущий пароль");
    await h.ok("POST", "/api/me/password", person.token, { old: "secret-pass", new: "another-pass" });
    const oldLogin = await h.call("POST", "/api/auth/login", { body: { username: "changer", password: "secret-pass" } });
    assert.equal(oldLogin.status, 401);
    const newLogin = await h.call("POST", "/api/auth/login", { body: { username: "changer", password: "another-pass" } });
    assert.equal(newLogin.status, 200);
  });
});
