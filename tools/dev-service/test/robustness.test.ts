import assert from "node:assert/strict";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Harness, type Person } from "./harness.ts";
import { temporaryFolder } from "./temporaryFolder.ts";

describe("bad input and cross-origin calls", () => {
  let h: Harness;
  let me: Person;
  let guildId: string;
  before(async () => {
    h = await Harness.start({ maxJsonBytes: 4096 });
    me = await h.user("prober");
    await h.ok("POST", "/api/guilds", me.token, { name: "Полигон" });
    guildId = (await me.gateway.next("guild_create")).guild.id;
  });
  after(() => h.close());

  const bodies: Array<{ name: string; raw: string; status: number; error: string }> = [
    { name: "broken JSON", raw: '{"name": ', status: 400, error: "Некорректный запрос" },
    { name: "a JSON array", raw: "[1,2]", status: 400, error: "Некорректный запрос" },
    { name: "JSON null", raw: "null", status: 400, error: "Некорректный запрос" },
    { name: "a JSON string", raw: '"name"', status: 400, error: "Некорректный запрос" },
    { name: "a missing field", raw: "{}", status: 400, error: "Название канала — от 1 до 100 символов" },
    { name: "a field of the wrong type", raw: '{"name": 5, "kind": "text"}', status: 400, error: "Название канала — от 1 до 100 символов" },
    { name: "a body over the limit", raw: JSON.stringify({ name: "x".repeat(10_000), kind: "text" }), status: 413, error: "Слишком большой запрос" },
  ];
  for (const c of bodies) {
    test(`${c.name} gets ${c.status} with an error text`, async () => {
      const reply = await h.call("POST", `/api/guilds/${guildId}/channels`, {
        token: me.token,
        raw: c.raw,
        headers: { "content-type": "application/json" },
      });
      assert.deepEqual([reply.status, reply.body.error], [c.status, c.error]);
    });
  }

  test("a huge body without a declared length is refused while it streams, and the service goes on", async () => {
    const status = await new Promise<number>((resolve, reject) => {
      const req = request(`${h.url}/api/guilds`, {
        method: "POST",
        headers: { authorization: `Bearer ${me.token}`, "content-type": "application/json" },
      });
      req.on("response", (res) => {
        res.resume();
        resolve(res.statusCode ?? 0);
      });
      req.on("error", reject);
      const chunk = Buffer.alloc(16 * 1024, 0x20);
      let sent = 0;
      const pump = (): void => {
        while (sent < 1024 * 1024) {
          sent += chunk.length;
          if (!req.write(chunk)) return void req.once("drain", pump);
        }
        req.end();
      };
      pump();
    });
    assert.equal(status, 413);
    assert.equal((await h.call("GET", "/api/info")).status, 200);
  });

  const paths: Array<{ method: string; path: string; status: number; error: string }> = [
    { method: "GET", path: "/api/nothing-here", status: 404, error: "Не найдено" },
    { method: "GET", path: "/", status: 404, error: "Не найдено" },
    { method: "DELETE", path: "/api/info", status: 405, error: "Метод не поддерживается" },
    { method: "GET", path: "/api/channels/%E0%A4%A/messages", status: 400, error: "Некорректный запрос" },
    { method: "PUT", path: "/api/messages/none/reactions/%F0%9F%91%8D", status: 404, error: "Сообщение не найдено" },
    { method: "PATCH", path: "/api/guilds/unknown", status: 404, error: "Сервер не найден" },
    { method: "PATCH", path: "/api/channels/unknown", status: 404, error: "Канал не найден" },
    { method: "GET", path: "/api/dms/unknown/messages?limit=50", status: 404, error: "Переписка не найдена" },
    { method: "POST", path: "/api/friends/unknown/accept", status: 404, error: "Заявка не найдена" },
    { method: "GET", path: "/files/unknown", status: 404, error: "Не найдено" },
  ];
  for (const c of paths) {
    test(`${c.method} ${c.path} gets ${c.status}`, async () => {
      const reply = await h.call(c.method, c.path, { token: me.token });
      assert.deepEqual([reply.status, reply.body.error], [c.status, c.error]);
    });
  }

  test("a preflight from the desktop page's origin allows the bearer header and every method", async () => {
    const reply = await fetch(`${h.url}/api/guilds/${guildId}`, {
      method: "OPTIONS",
      headers: { origin: "vlm://app", "access-control-request-method": "PATCH", "access-control-request-headers": "authorization,content-type" },
    });
    assert.equal(reply.status, 204);
    assert.equal(reply.headers.get("access-control-allow-origin"), "*");
    assert.match(reply.headers.get("access-control-allow-headers")!, /authorization/);
    assert.match(reply.headers.get("access-control-allow-headers")!, /content-type/);
    for (const method of ["GET", "POST", "PUT", "PATCH", "DELETE"]) {
      assert.match(reply.headers.get("access-control-allow-methods")!, new RegExp(method));
    }
  });

  test("answers, errors included, carry the CORS header", async () => {
    for (const [method, path] of [["GET", "/api/info"], ["GET", "/api/nothing"], ["PATCH", "/api/me"]] as const) {
      const reply = await h.call(method, path, { headers: { origin: "http://127.0.0.1:5173" } });
      assert.equal(reply.headers.get("access-control-allow-origin"), "*", `${method} ${path}`);
    }
  });

  test("the service name is served for the sign-in screen", async () => {
    const reply = await h.call("GET", "/api/info");
    assert.deepEqual([reply.status, reply.body], [200, { name: "Вельмора" }]);
  });
});

describe("ids that are names of built-in object properties", () => {
  const ids = ["__proto__", "constructor", "toString", "hasOwnProperty"];
  let h: Harness;
  let owner: Person;
  let guildId: string;
  before(async () => {
    h = await Harness.start();
    owner = await h.user("keeper");
    await h.ok("POST", "/api/guilds", owner.token, { name: "Крепость" });
    guildId = (await owner.gateway.next("guild_create")).guild.id;
  });
  after(() => h.close());

  const requests = (id: string) => [
    { method: "POST", path: "/api/friends", body: { user_id: id }, status: 404, error: "Пользователь не найден" },
    { method: "POST", path: "/api/dms", body: { user_id: id }, status: 404, error: "Пользователь не найден" },
    { method: "POST", path: `/api/friends/${id}/accept`, status: 404, error: "Заявка не найдена" },
    { method: "DELETE", path: `/api/friends/${id}`, status: 404, error: "Этого человека нет в друзьях и заявках" },
    { method: "PATCH", path: `/api/guilds/${id}`, body: { name: "x" }, status: 404, error: "Сервер не найден" },
    { method: "PATCH", path: `/api/guilds/${guildId}/members/${id}`, body: { role: "admin" }, status: 404, error: "Этого человека нет на сервере" },
    { method: "DELETE", path: `/api/guilds/${guildId}/members/${id}`, status: 404, error: "Этого человека нет на сервере" },
    { method: "GET", path: `/api/dms/${id}/messages?limit=50`, status: 404, error: "Переписка не найдена" },
    { method: "POST", path: `/api/dms/${id}/call`, status: 404, error: "Переписка не найдена" },
    { method: "GET", path: `/api/channels/${id}/messages?limit=50`, status: 404, error: "Канал не найден" },
    { method: "GET", path: `/files/${id}`, status: 404, error: "Не найдено" },
  ];

  for (const id of ids) {
    test(`"${id}" is unknown everywhere and changes nothing`, async () => {
      for (const r of requests(id)) {
        const reply = await h.call(r.method, r.path, { token: owner.token, body: r.body });
        assert.deepEqual([reply.status, reply.body.error], [r.status, r.error], `${r.method} ${r.path}`);
      }
      const asToken = await h.call("GET", "/api/users/search?q=ke", { token: id });
      assert.equal(asToken.status, 401, "as a token");
      const ready = ((await h.gateway(owner.token)) as Person["gateway"]).ready;
      assert.deepEqual(ready.friends, []);
      assert.deepEqual(ready.guilds[0].members, [{ user_id: owner.id, role: "owner" }]);
      assert.equal(Object.getPrototypeOf({}), Object.prototype);
      assert.deepEqual(Object.keys(Object.prototype), []);
    });
  }

  test("the same holds for a state read back from the data file", async () => {
    const dataFile = join(temporaryFolder("dev-service-data-"), "state.json");
    const first = await Harness.start({ dataFile });
    const token = await first.register("keeper");
    await first.close();
    const second = await Harness.start({ dataFile });
    try {
      for (const id of ids) {
        const reply = await second.call("POST", "/api/friends", { token, body: { user_id: id } });
        assert.deepEqual([reply.status, reply.body.error], [404, "Пользователь не найден"], id);
        assert.equal((await second.call("GET", "/api/users/search?q=ke", { token: id })).status, 401, id);
      }
      assert.equal(Object.getPrototypeOf({}), Object.prototype);
    } finally {
      await second.close();
    }
  });
});
