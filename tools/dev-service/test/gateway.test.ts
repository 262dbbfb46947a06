import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { GatewayClient, Harness, type Person } from "./harness.ts";

describe("gateway connection", () => {
  let h: Harness;
  let owner: Person;
  let member: Person;
  let voiceId: string;
  let guildId: string;

  before(async () => {
    h = await Harness.start({ pingIntervalMs: 40 });
    owner = await h.user("host");
    member = await h.user("guest");
    await h.ok("POST", "/api/guilds", owner.token, { name: "Дом" });
    const guild = (await owner.gateway.next("guild_create")).guild;
    guildId = guild.id;
    voiceId = (await h.ok("POST", `/api/guilds/${guildId}/channels`, owner.token, { name: "Голос", kind: "voice" })).id;
    await h.ok("POST", `/api/invites/${guild.invite_code}`, member.token);
    await member.gateway.next("guild_create");
  });
  after(() => h.close());

  test("the ready message carries every field the client reads", async () => {
    const ready = ((await h.gateway(member.token)) as any).ready;
    assert.deepEqual(Object.keys(ready), ["user", "users", "guilds", "online", "voice", "friends", "dms", "statuses", "calls", "my_status", "app_name"]);
    assert.equal(ready.user.id, member.id);
    assert.deepEqual(new Set(ready.users.map((u: any) => u.id)), new Set([member.id, owner.id]));
    assert.deepEqual(ready.guilds.map((g: any) => g.id), [guildId]);
    assert.deepEqual(new Set(ready.online), new Set([member.id, owner.id]));
    assert.deepEqual(ready.statuses, { [member.id]: "online", [owner.id]: "online" });
    assert.equal(ready.my_status, "online");
  });

  test("pings come on the timer and a client that answers stays connected", async () => {
    const client = (await h.gateway(member.token)) as GatewayClient;
    await client.next("ping");
    await client.next("ping");
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(client.socket.readyState, client.socket.OPEN);
  });

  test("a client that stops answering pings is dropped", async () => {
    const client = (await h.gateway(member.token)) as GatewayClient;
    client.answerPings = false;
    assert.equal(await client.closed, 1006);
  });

  test("frames that are not JSON or not understood are ignored and the connection stays", async () => {
    const client = (await h.gateway(member.token)) as GatewayClient;
    for (const raw of ["not json", "null", "[]", '{"t":5}', '{"t":"voice","d":"x"}', '{"t":"typing","d":{"channel_id":5}}', '{"t":"unknown","d":{}}']) {
      client.socket.send(raw);
    }
    client.socket.send(Buffer.from([1, 2, 3]), { binary: true });
    await h.settle({ ...member, gateway: client });
    assert.equal(client.socket.readyState, client.socket.OPEN);
  });

  test("voice states: kept while connected, in the next ready message, cleared when the user's last socket closes", async () => {
    const speaker = (await h.gateway(member.token)) as GatewayClient;
    speaker.send("voice", { channel_id: voiceId, muted: false, deafened: false, video: true, streaming: false });
    await owner.gateway.next("voice_state", (d) => d.user_id === member.id && d.channel_id === voiceId);
    const ready = ((await h.gateway(owner.token)) as any).ready;
    assert.deepEqual(ready.voice, [{ user_id: member.id, channel_id: voiceId, muted: false, deafened: false, video: true, streaming: false }]);

    // A voice channel of a guild the user is not in is refused without a word.
    const stranger = await h.user("stranger-voice");
    stranger.gateway.send("voice", { channel_id: voiceId, muted: false, deafened: false, video: false, streaming: false });
    await h.settle(owner);
    assert.equal(owner.gateway.frames.some((f) => f.t === "voice_state" && f.d.user_id === stranger.id), false);

    // Closing every socket of the member takes them out of the channel.
    h.disconnect(member.id);
    const left = await owner.gateway.next("voice_state", (d) => d.user_id === member.id && d.channel_id === null);
    assert.equal(left.video, true);
    await owner.gateway.next("presence", (d) => d.user_id === member.id && d.online === false);
  });
});
