import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { TokenVerifier } from "livekit-server-sdk";
import { Harness, type Person } from "./harness.ts";

const livekit = { livekitUrl: "ws://127.0.0.1:7880", livekitKey: "test-key", livekitSecret: "test-secret-that-is-long-enough-1234" };

describe("media-room tokens", () => {
  let h: Harness;
  let owner: Person;
  let outsider: Person;
  let voiceId: string;
  let textId: string;
  let dmId: string;
  const verifier = new TokenVerifier(livekit.livekitKey, livekit.livekitSecret);

  before(async () => {
    h = await Harness.start(livekit);
    owner = await h.user("speaker");
    outsider = await h.user("passer");
    await h.ok("POST", "/api/guilds", owner.token, { name: "Эфир" });
    const guildId = (await owner.gateway.next("guild_create")).guild.id;
    voiceId = (await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "Голос", kind: "voice" })).id;
    textId = (await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "чат", kind: "text" })).id;
    dmId = (await h.ok("POST", "/api/dms", owner.token, { user_id: outsider.id })).id;
    await h.ok("PATCH", "/api/me", owner.token, { display_name: "Голосистый" });
  });
  after(() => h.close());

  const cases = [
    { name: "a voice channel", path: () => "/api/voice/token", body: () => ({ channel_id: voiceId }), room: () => voiceId, identity: () => owner.id },
    { name: "a voice channel's stream", path: () => "/api/voice/token", body: () => ({ channel_id: voiceId, screen: true }), room: () => voiceId, identity: () => `${owner.id}:screen` },
    { name: "a call", path: () => `/api/dms/${dmId}/call`, body: () => ({}), room: () => dmId, identity: () => owner.id },
    { name: "a call's stream", path: () => `/api/dms/${dmId}/call`, body: () => ({ screen: true }), room: () => dmId, identity: () => `${owner.id}:screen` },
  ];
  for (const c of cases) {
    test(`the token for ${c.name} is signed for that room and identity`, async () => {
      const reply = await h.ok("POST", c.path(), owner.token, c.body());
      assert.equal(reply.url, livekit.livekitUrl);
      const claims = await verifier.verify(reply.token);
      assert.equal(claims.sub, c.identity());
      assert.equal(claims.name, "Голосистый");
      assert.equal(claims.video?.room, c.room());
      assert.equal(claims.video?.roomJoin, true);
      assert.equal(claims.video?.canPublish, true);
      assert.equal(claims.video?.canSubscribe, true);
    });
  }

  test("a token signed with another secret does not verify", async () => {
    const reply = await h.ok("POST", "/api/voice/token", owner.token, { channel_id: voiceId });
    await assert.rejects(new TokenVerifier(livekit.livekitKey, "another-secret-another-secret-00").verify(reply.token));
  });

  const refusals = [
    { name: "a text channel", who: () => owner, body: () => ({ channel_id: textId }), status: 400, error: "Это не голосовой канал" },
    { name: "someone else's guild", who: () => outsider, body: () => ({ channel_id: voiceId }), status: 404, error: "Канал не найден" },
    { name: "no channel", who: () => owner, body: () => ({}), status: 404, error: "Канал не найден" },
  ];
  for (const c of refusals) {
    test(`no voice token for ${c.name}`, async () => {
      const reply = await h.call("POST", "/api/voice/token", { token: c.who().token, body: c.body() });
      assert.deepEqual([reply.status, reply.body.error], [c.status, c.error]);
    });
  }
});
