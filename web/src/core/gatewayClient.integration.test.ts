// The gateway client against the real development service over real WebSockets: every message
// the server sends is produced by what another user (or the user) really does, and its effect on
// the stores is read back. The clock is faked only where a test says so, never the server.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TextEncoder as NodeTextEncoder } from "node:util";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startDevService, type RunningDevService } from "../../../tools/dev-service/src/devService.ts";
import { loadClient, type Client } from "../../testing/gatewayHarness";
import { eventually, startWorld, TrackedSocket, until, type World } from "../../testing/liveService";
import type { AppState } from "./appStore";
import type { Message } from "./types";

vi.mock("../sound/interfaceSounds", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../sound/interfaceSounds")>()),
  playSound: vi.fn(),
  setRingtone: vi.fn(),
}));

let world: World | undefined;
let client: Client | undefined;
const extraServices: RunningDevService[] = [];
let hasFocus = false;
let gatewayWarnings: unknown[][] = [];
const notifications: { title: string; body: string | undefined }[] = [];

class RecordingNotification {
  static permission = "granted";
  onclick: (() => void) | null = null;
  constructor(title: string, options?: { body?: string }) {
    notifications.push({ title, body: options?.body });
  }
}

// The page's globals replace Uint8Array with the document's own; the service in this process signs
// media-room tokens with a library that checks for Node's.
const NodeUint8Array = new NodeTextEncoder().encode("").constructor;

beforeEach(() => {
  vi.stubGlobal("Uint8Array", NodeUint8Array);
  hasFocus = false;
  notifications.length = 0;
  gatewayWarnings = [];
  vi.spyOn(document, "hasFocus").mockImplementation(() => hasFocus);
  vi.stubGlobal("Notification", RecordingNotification);
  // A frame the client drops as malformed means the service and the client disagree on a payload.
  vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => {
    if (args[0] === "gateway") gatewayWarnings.push(args);
  });
});

afterEach(async () => {
  vi.useRealTimers();
  client?.gateway.closeGateway();
  client = undefined;
  await world?.close();
  world = undefined;
  for (const service of extraServices.splice(0)) await service.close();
  expect(gatewayWarnings).toEqual([]);
});

const state = (): AppState => {
  if (!client) throw new Error("no client");
  return client.appStore.getState();
};

/** A fresh page: loads the client modules, points them at the service and signs in as "me". */
async function signIn(w: World, token = w.me.token): Promise<Client> {
  TrackedSocket.instances = [];
  const loaded = await loadClient(TrackedSocket);
  client = loaded;
  loaded.serverApi.setServerAddress(w.url);
  loaded.serverApi.setToken(token);
  loaded.gateway.connectGateway();
  await until(() => ["ready", "auth"].includes(loaded.appStore.getState().status), "the first ready message");
  return loaded;
}

const isList = (value: unknown): value is Message[] => Array.isArray(value);

/** What the chat view does when a channel opens: the newest page becomes its history. */
async function openChannel(c: Client, guildId: string, channelId: string): Promise<void> {
  const list = await c.serverApi.apiRequest("GET", `/channels/${channelId}/messages?limit=50`, undefined, isList);
  const s = c.appStore.getState();
  c.appStore.setState({
    currentGuild: guildId,
    currentChannel: { ...s.currentChannel, [guildId]: channelId },
    messages: { ...s.messages, [channelId]: { list, loaded: true, hasMore: false, loading: false } },
  });
}

async function openDm(c: Client, dmId: string): Promise<void> {
  const list = await c.serverApi.apiRequest("GET", `/dms/${dmId}/messages?limit=50`, undefined, isList);
  const s = c.appStore.getState();
  c.appStore.setState({
    currentGuild: "@me",
    currentDm: dmId,
    messages: { ...s.messages, [dmId]: { list, loaded: true, hasMore: false, loading: false } },
  });
}

/** The state a joined media room leaves behind, reported to the server as the client does. */
async function enterVoice(w: World, c: Client): Promise<void> {
  const room = await import("../voice/voiceRoom");
  c.voiceStore.setState({ state: "connected", channelId: w.guild.voiceId, guildId: w.guild.id });
  room.sendVoiceState();
  await w.peerSocket.next("voice_state", (d) => d.user_id === w.me.id && d.channel_id === w.guild.voiceId);
}

async function startDm(w: World, c: Client): Promise<string> {
  const dm = await w.as(w.peer, "POST", "/dms", { user_id: w.me.id });
  await until(() => c.appStore.getState().dms[dm.id], "the conversation at the client");
  return dm.id;
}

function receivedCount(type: string): number {
  return TrackedSocket.instances.reduce((sum, s) => sum + s.received.filter((t) => t === type).length, 0);
}

const sentOf = (type: string) => TrackedSocket.instances.flatMap((s) => s.sentFrames.filter((f) => f.t === type));

const SERVER_MESSAGE_TYPES = [
  "ready",
  "ping",
  "resync",
  "presence",
  "call_state",
  "reaction_add",
  "reaction_remove",
  "user_update",
  "guild_create",
  "guild_update",
  "guild_delete",
  "member_join",
  "member_update",
  "member_leave",
  "channel_create",
  "channel_update",
  "channel_delete",
  "message_create",
  "message_update",
  "message_delete",
  "dm_create",
  "dm_message_create",
  "dm_message_update",
  "dm_message_delete",
  "friend_update",
  "typing",
  "voice_state",
];

interface Run {
  w: World;
  c: Client;
  /** Whatever a row's preparation made (ids, recorded values) for its action and check. */
  ids: Record<string, any>;
}

interface Row {
  type: string;
  name: string;
  options?: Parameters<typeof startWorld>[0];
  prepare?: (run: Run) => Promise<void>;
  act: (run: Run) => Promise<unknown> | void;
  check: (s: AppState, run: Run) => void;
}

const postInText = async ({ w, c, ids }: Run, content = "первое") => {
  ids.message = await w.as(w.peer, "POST", `/channels/${w.guild.textId}/messages`, { content });
  await openChannel(c, w.guild.id, w.guild.textId);
};
const postInDm = async (run: Run, content = "первое") => {
  const { w, c, ids } = run;
  ids.dm = await startDm(w, c);
  ids.message = await w.as(w.peer, "POST", `/dms/${ids.dm}/messages`, { content });
  await openDm(c, ids.dm);
};
const peerInVoice = async ({ w, c }: Run, fields: Record<string, boolean> = {}) => {
  await enterVoice(w, c);
  w.peerSocket.send("voice", { channel_id: w.guild.voiceId, muted: false, deafened: false, video: false, streaming: false, ...fields });
  await until(() => c.appStore.getState().voice[w.peer.id], "the peer in the voice channel");
};
const lastCall = (mock: { mock: { calls: unknown[][] } }) => mock.mock.calls.at(-1)?.[0];

const rows: Row[] = [
  {
    type: "ready",
    name: "fills the store with the user, guilds, members, presence and status",
    act: () => {},
    check: (s, { w }) => {
      expect(s.status).toBe("ready");
      expect(s.me?.id).toBe(w.me.id);
      expect(s.appName).toBe("Вельмора");
      expect(s.guildOrder).toEqual([w.guild.id]);
      expect(s.currentGuild).toBe(w.guild.id);
      expect(s.guilds[w.guild.id].channels.map((ch) => ch.id)).toEqual([w.guild.textId, w.guild.voiceId]);
      expect(s.guilds[w.guild.id].members).toEqual({ [w.peer.id]: "owner", [w.me.id]: "member" });
      expect(s.users[w.peer.id].display_name).toBe("Оля");
      expect(s.online).toEqual({ [w.me.id]: true, [w.peer.id]: true });
      expect(s.statuses[w.peer.id]).toBe("online");
      expect(s.myStatus).toBe("online");
      expect(s.messages).toEqual({});
    },
  },
  {
    type: "ping",
    name: "is answered with a pong each time, so the service keeps the connection",
    options: { pingIntervalMs: 20 },
    // The service drops a connection after two unanswered pings; five pings prove the answers.
    act: () => until(() => receivedCount("ping") >= 5, "five pings"),
    check: () => {
      expect(TrackedSocket.instances).toHaveLength(1);
      expect(TrackedSocket.latest().readyState).toBe(TrackedSocket.OPEN);
      expect(sentOf("pong").length).toBe(receivedCount("ping"));
      expect(sentOf("pong")[0]).toEqual({ t: "pong", d: {} });
    },
  },
  {
    type: "resync",
    name: "after joining a guild by invite: a new connection and a new ready, without leaving ready",
    prepare: async ({ w, c, ids }) => {
      await w.as(w.peer, "POST", "/guilds", { name: "Второй" });
      ids.second = (await w.peerSocket.next("guild_create")).guild;
      ids.statuses = [];
      c.appStore.subscribe((next, previous) => {
        if (next.status !== previous.status) ids.statuses.push(next.status);
      });
    },
    act: ({ c, ids }) => c.serverApi.apiRequest("POST", "/invites/" + encodeURIComponent(ids.second.invite_code)),
    check: (s, { ids }) => {
      expect(TrackedSocket.instances).toHaveLength(2);
      expect(TrackedSocket.instances[0].readyState).toBeGreaterThanOrEqual(TrackedSocket.CLOSING);
      expect(TrackedSocket.instances[1].received).toContain("ready");
      expect(s.guilds[ids.second.id].name).toBe("Второй");
      expect(s.currentGuild).toBe(ids.second.id);
      expect(ids.statuses).toEqual([]);
    },
  },
  {
    type: "presence",
    name: "another user's chosen status",
    act: ({ w }) => w.peerSocket.send("presence", { status: "dnd" }),
    check: (s, { w }) => {
      expect(s.statuses[w.peer.id]).toBe("dnd");
      expect(s.online[w.peer.id]).toBe(true);
    },
  },
  {
    type: "presence",
    name: "another user going offline",
    act: ({ w }) => w.peerSocket.close(),
    check: (s, { w }) => {
      expect(s.online[w.peer.id]).toBeUndefined();
      expect(s.statuses[w.peer.id]).toBeUndefined();
      expect(s.online[w.me.id]).toBe(true);
    },
  },
  {
    type: "call_state",
    name: "an incoming call rings",
    prepare: async (run) => {
      run.ids.dm = await startDm(run.w, run.c);
    },
    act: ({ w, ids }) => w.as(w.peer, "POST", `/dms/${ids.dm}/call`, {}),
    check: (s, { w, c, ids }) => {
      expect(s.calls[ids.dm]).toEqual({
        dm_id: ids.dm,
        caller: w.peer.id,
        participants: [w.peer.id],
        ringing: [w.me.id],
        ended: false,
      });
      expect(lastCall(c.setRingtone)).toBe("incoming");
    },
  },
  {
    type: "call_state",
    name: "the caller gives up: the call is gone and the ringing stops",
    prepare: async ({ w, c, ids }) => {
      ids.dm = await startDm(w, c);
      await w.as(w.peer, "POST", `/dms/${ids.dm}/call`, {});
      await until(() => c.appStore.getState().calls[ids.dm], "the ringing call");
    },
    act: ({ w, ids }) => w.as(w.peer, "POST", `/dms/${ids.dm}/call/leave`),
    check: (s, { c, ids }) => {
      expect(s.calls[ids.dm]).toBeUndefined();
      expect(c.setRingtone).toHaveBeenCalled();
      expect(lastCall(c.setRingtone)).toBeNull();
    },
  },
  {
    type: "call_state",
    name: "the user's own call is declined: no answer, the room is left",
    prepare: async ({ w, c, ids }) => {
      ids.dm = await startDm(w, c);
      await c.serverApi.apiRequest("POST", `/dms/${ids.dm}/call`, {});
      c.voiceStore.setState({ state: "connected", dmId: ids.dm });
      await until(() => c.appStore.getState().calls[ids.dm], "the outgoing call");
      expect(lastCall(c.setRingtone)).toBe("outgoing");
    },
    act: ({ w, ids }) => w.as(w.peer, "POST", `/dms/${ids.dm}/call/decline`),
    check: (s, { c, ids }) => {
      expect(s.calls[ids.dm]).toBeUndefined();
      expect(s.toast).toEqual({ text: "Оля не ответил(а)", kind: "info" });
      expect(c.voiceStore.getState().state).toBe("idle");
      expect(c.playSound).toHaveBeenCalledWith("leave");
      expect(lastCall(c.setRingtone)).toBeNull();
    },
  },
  {
    type: "call_state",
    name: "an answered call left by the partner ends without a notice",
    prepare: async ({ w, c, ids }) => {
      ids.dm = await startDm(w, c);
      await c.serverApi.apiRequest("POST", `/dms/${ids.dm}/call`, {});
      c.voiceStore.setState({ state: "connected", dmId: ids.dm });
      await w.as(w.peer, "POST", `/dms/${ids.dm}/call`, {});
      await until(() => c.appStore.getState().calls[ids.dm]?.participants.length === 2, "the answered call");
    },
    act: ({ w, ids }) => w.as(w.peer, "POST", `/dms/${ids.dm}/call/leave`),
    check: (s, { c, ids }) => {
      expect(s.calls[ids.dm]).toBeUndefined();
      expect(s.toast).toBeNull();
      expect(c.voiceStore.getState().state).toBe("idle");
    },
  },
  {
    type: "reaction_add",
    name: "a reaction on a message of the open channel",
    prepare: (run) => postInText(run),
    act: ({ w, ids }) => w.as(w.peer, "PUT", `/messages/${ids.message.id}/reactions/${encodeURIComponent("👍")}`),
    check: (s, { w }) => expect(s.messages[w.guild.textId].list[0].reactions).toEqual([{ emoji: "👍", users: [w.peer.id] }]),
  },
  {
    type: "reaction_remove",
    name: "the last giver takes the reaction back",
    prepare: async (run) => {
      const { w, c, ids } = run;
      await postInText(run);
      await w.as(w.peer, "PUT", `/messages/${ids.message.id}/reactions/${encodeURIComponent("👍")}`);
      await until(() => c.appStore.getState().messages[w.guild.textId].list[0].reactions?.length, "the reaction");
    },
    act: ({ w, ids }) => w.as(w.peer, "DELETE", `/messages/${ids.message.id}/reactions/${encodeURIComponent("👍")}`),
    check: (s, { w }) => expect(s.messages[w.guild.textId].list[0].reactions).toEqual([]),
  },
  {
    type: "user_update",
    name: "another user renames themself",
    act: ({ w }) => w.as(w.peer, "PATCH", "/me", { display_name: "Ольга" }),
    check: (s, { w }) => {
      expect(s.users[w.peer.id].display_name).toBe("Ольга");
      expect(s.me?.display_name).toBe("Иван");
    },
  },
  {
    type: "user_update",
    name: "the own profile changes everywhere",
    act: ({ c }) => c.serverApi.apiRequest("PATCH", "/me", { about: "о себе" }),
    check: (s, { w }) => {
      expect(s.me?.about).toBe("о себе");
      expect(s.users[w.me.id].about).toBe("о себе");
    },
  },
  {
    type: "guild_create",
    name: "a guild the user creates opens",
    act: ({ c }) => c.serverApi.apiRequest("POST", "/guilds", { name: "Мой" }),
    check: (s, { w }) => {
      expect(s.guildOrder).toHaveLength(2);
      const id = s.guildOrder[1];
      expect(s.guilds[id]).toMatchObject({ name: "Мой", owner_id: w.me.id, members: { [w.me.id]: "owner" }, channels: [] });
      expect(s.currentGuild).toBe(id);
    },
  },
  {
    type: "guild_update",
    name: "a rename keeps channels and members",
    act: ({ w }) => w.as(w.peer, "PATCH", `/guilds/${w.guild.id}`, { name: "Клуб 2" }),
    check: (s, { w }) => {
      const guild = s.guilds[w.guild.id];
      expect(guild.name).toBe("Клуб 2");
      expect(guild.channels).toHaveLength(2);
      expect(Object.keys(guild.members)).toHaveLength(2);
    },
  },
  {
    type: "guild_update",
    name: "a new invite code",
    act: ({ w }) => w.as(w.peer, "POST", `/guilds/${w.guild.id}/invite/reset`),
    check: (s, { w }) => {
      expect(s.guilds[w.guild.id].invite_code).not.toBe(w.guild.inviteCode);
      expect(s.guilds[w.guild.id].invite_code).not.toBe("");
    },
  },
  {
    type: "guild_delete",
    name: "the owner deletes the guild the user talks in: the room is left, home opens",
    prepare: ({ w, c }) => enterVoice(w, c),
    act: ({ w }) => w.as(w.peer, "DELETE", `/guilds/${w.guild.id}`),
    check: (s, { c }) => {
      expect(s.guilds).toEqual({});
      expect(s.guildOrder).toEqual([]);
      expect(s.currentGuild).toBe("@me");
      expect(c.voiceStore.getState().state).toBe("idle");
      expect(c.playSound).toHaveBeenCalledWith("leave");
    },
  },
  {
    type: "member_join",
    name: "someone joins by invite",
    act: ({ w }) => w.as(w.guest, "POST", "/invites/" + encodeURIComponent(w.guild.inviteCode)),
    check: (s, { w }) => {
      expect(s.users[w.guest.id].display_name).toBe("Гость");
      expect(s.guilds[w.guild.id].members[w.guest.id]).toBe("member");
    },
  },
  {
    type: "member_update",
    name: "the owner makes the user an admin",
    act: ({ w }) => w.as(w.peer, "PATCH", `/guilds/${w.guild.id}/members/${w.me.id}`, { role: "admin" }),
    check: (s, { w }) => expect(s.guilds[w.guild.id].members[w.me.id]).toBe("admin"),
  },
  {
    type: "member_leave",
    name: "a member leaves",
    prepare: async ({ w, c }) => {
      await w.as(w.guest, "POST", "/invites/" + encodeURIComponent(w.guild.inviteCode));
      await until(() => c.appStore.getState().guilds[w.guild.id].members[w.guest.id], "the guest as a member");
    },
    act: ({ w }) => w.as(w.guest, "POST", `/guilds/${w.guild.id}/leave`),
    check: (s, { w }) => expect(s.guilds[w.guild.id].members).toEqual({ [w.peer.id]: "owner", [w.me.id]: "member" }),
  },
  {
    type: "channel_create",
    name: "a new channel goes last",
    act: ({ w }) => w.as(w.peer, "POST", `/guilds/${w.guild.id}/channels`, { name: "новости", kind: "text" }),
    check: (s, { w }) => expect(s.guilds[w.guild.id].channels.map((ch) => ch.name)).toEqual(["общий", "голос", "новости"]),
  },
  {
    type: "channel_update",
    name: "a channel moved to the top",
    act: ({ w }) => w.as(w.peer, "PATCH", `/channels/${w.guild.voiceId}`, { position: 0 }),
    check: (s, { w }) => {
      const channels = s.guilds[w.guild.id].channels;
      expect(channels.map((ch) => [ch.id, ch.position])).toEqual([
        [w.guild.voiceId, 0],
        [w.guild.textId, 1],
      ]);
    },
  },
  {
    type: "channel_update",
    name: "a channel renamed",
    act: ({ w }) => w.as(w.peer, "PATCH", `/channels/${w.guild.textId}`, { name: "болталка" }),
    check: (s, { w }) => expect(s.guilds[w.guild.id].channels[0].name).toBe("болталка"),
  },
  {
    type: "channel_delete",
    name: "the voice channel the user is in: the room is left",
    prepare: ({ w, c }) => enterVoice(w, c),
    act: ({ w }) => w.as(w.peer, "DELETE", `/channels/${w.guild.voiceId}`),
    check: (s, { w, c }) => {
      expect(s.guilds[w.guild.id].channels.map((ch) => ch.id)).toEqual([w.guild.textId]);
      expect(c.voiceStore.getState().state).toBe("idle");
      expect(c.playSound).toHaveBeenCalledWith("leave");
    },
  },
  {
    type: "message_create",
    name: "in the open channel while the window is not focused: unread, sound, notification",
    prepare: async ({ w, c }) => openChannel(c, w.guild.id, w.guild.textId),
    act: ({ w }) => w.as(w.peer, "POST", `/channels/${w.guild.textId}/messages`, { content: "привет" }),
    check: (s, { w, c }) => {
      expect(s.messages[w.guild.textId].list.map((m) => [m.author_id, m.content])).toEqual([[w.peer.id, "привет"]]);
      expect(s.unread[w.guild.textId]).toBe(1);
      expect(c.playSound).toHaveBeenCalledWith("message");
      expect(notifications).toEqual([{ title: "Оля · #общий", body: "привет" }]);
    },
  },
  {
    type: "message_create",
    name: "in the open channel while the window has focus: only the history changes",
    prepare: async ({ w, c }) => {
      await openChannel(c, w.guild.id, w.guild.textId);
      hasFocus = true;
    },
    act: ({ w }) => w.as(w.peer, "POST", `/channels/${w.guild.textId}/messages`, { content: "привет" }),
    check: (s, { w, c }) => {
      expect(s.messages[w.guild.textId].list).toHaveLength(1);
      expect(s.unread).toEqual({});
      expect(c.playSound).not.toHaveBeenCalled();
      expect(notifications).toEqual([]);
    },
  },
  {
    type: "message_create",
    name: "the own message replaces its optimistic copies",
    prepare: async ({ w, c }) => {
      await openChannel(c, w.guild.id, w.guild.textId);
      const s = c.appStore.getState();
      const pending = (id: string): Message => ({
        id,
        channel_id: w.guild.textId,
        author_id: w.me.id,
        content: "моё",
        attachments: [],
        reply_to: null,
        edited_at: null,
        created_at: 1,
        pending: true,
      });
      c.appStore.setState({
        messages: { ...s.messages, [w.guild.textId]: { ...s.messages[w.guild.textId], list: [pending("tmp-1"), pending("tmp-2")] } },
      });
    },
    act: ({ w, c }) => c.serverApi.apiRequest("POST", `/channels/${w.guild.textId}/messages`, { content: "моё", attachments: [] }),
    check: (s, { w, c }) => {
      const list = s.messages[w.guild.textId].list;
      expect(list.map((m) => [m.content, m.pending ?? false])).toEqual([["моё", false]]);
      expect(list[0].id).not.toMatch(/^tmp-/);
      expect(s.unread).toEqual({});
      expect(c.playSound).not.toHaveBeenCalled();
    },
  },
  {
    type: "message_update",
    name: "an edit replaces the message in place",
    prepare: (run) => postInText(run),
    act: ({ w, ids }) => w.as(w.peer, "PATCH", `/messages/${ids.message.id}`, { content: "исправлено" }),
    check: (s, { w, ids }) => {
      const [m] = s.messages[w.guild.textId].list;
      expect([m.id, m.content]).toEqual([ids.message.id, "исправлено"]);
      expect(typeof m.edited_at).toBe("number");
    },
  },
  {
    type: "message_delete",
    name: "a deleted message leaves the history",
    prepare: (run) => postInText(run),
    act: ({ w, ids }) => w.as(w.peer, "DELETE", `/messages/${ids.message.id}`),
    check: (s, { w }) => expect(s.messages[w.guild.textId].list).toEqual([]),
  },
  {
    type: "dm_create",
    name: "someone opens a conversation with the user",
    act: async ({ w, ids }) => {
      ids.dm = await w.as(w.peer, "POST", "/dms", { user_id: w.me.id });
    },
    check: (s, { w, ids }) => {
      expect(s.dms[ids.dm.id]).toEqual({ id: ids.dm.id, user_id: w.peer.id, last_at: ids.dm.last_at });
      expect(s.users[w.peer.id].username).toBe("olga");
    },
  },
  {
    type: "dm_message_create",
    name: "a direct message in the open conversation, window not focused",
    prepare: async ({ w, c, ids }) => {
      ids.dm = await startDm(w, c);
      await openDm(c, ids.dm);
    },
    act: async ({ w, ids }) => {
      ids.message = await w.as(w.peer, "POST", `/dms/${ids.dm}/messages`, { content: "лично" });
    },
    check: (s, { c, ids }) => {
      expect(s.messages[ids.dm].list.map((m) => m.content)).toEqual(["лично"]);
      expect(s.dms[ids.dm].last_at).toBe(ids.message.created_at);
      expect(s.unread[ids.dm]).toBe(1);
      expect(c.playSound).toHaveBeenCalledWith("message");
      expect(notifications.map((n) => n.body)).toEqual(["лично"]);
    },
  },
  {
    type: "dm_message_update",
    name: "an edited direct message",
    prepare: (run) => postInDm(run),
    act: ({ w, ids }) => w.as(w.peer, "PATCH", `/dm-messages/${ids.message.id}`, { content: "иначе" }),
    check: (s, { ids }) => expect(s.messages[ids.dm].list.map((m) => m.content)).toEqual(["иначе"]),
  },
  {
    type: "dm_message_delete",
    name: "a deleted direct message",
    prepare: (run) => postInDm(run),
    act: ({ w, ids }) => w.as(w.peer, "DELETE", `/dm-messages/${ids.message.id}`),
    check: (s, { ids }) => expect(s.messages[ids.dm].list).toEqual([]),
  },
  {
    type: "friend_update",
    name: "a friend request arrives",
    act: ({ w }) => w.as(w.peer, "POST", "/friends", { username: w.me.username }),
    check: (s, { w, c }) => {
      expect(s.friends[w.peer.id]).toBe("incoming");
      expect(s.toast).toEqual({ text: "Оля хочет добавить тебя в друзья", kind: "info" });
      expect(c.playSound).toHaveBeenCalledWith("message");
    },
  },
  {
    type: "friend_update",
    name: "the user's own request is accepted",
    prepare: async ({ w, c }) => {
      await c.serverApi.apiRequest("POST", "/friends", { username: w.peer.username });
      await until(() => c.appStore.getState().friends[w.peer.id] === "outgoing", "the outgoing request");
    },
    act: ({ w }) => w.as(w.peer, "POST", `/friends/${w.me.id}/accept`),
    check: (s, { w }) => {
      expect(s.friends[w.peer.id]).toBe("friend");
      expect(s.toast).toEqual({ text: "Оля принял(а) заявку в друзья", kind: "info" });
    },
  },
  {
    type: "friend_update",
    name: "a friendship ended by the other side",
    prepare: async ({ w, c }) => {
      await w.as(w.peer, "POST", "/friends", { username: w.me.username });
      await until(() => c.appStore.getState().friends[w.peer.id] === "incoming", "the request");
      await c.serverApi.apiRequest("POST", `/friends/${w.peer.id}/accept`);
      await until(() => c.appStore.getState().friends[w.peer.id] === "friend", "the friendship");
    },
    act: ({ w }) => w.as(w.peer, "DELETE", `/friends/${w.me.id}`),
    check: (s, { w }) => expect(s.friends[w.peer.id]).toBeUndefined(),
  },
  {
    type: "typing",
    name: "another user types in a channel",
    act: ({ w, ids }) => {
      ids.sentAt = Date.now();
      w.peerSocket.send("typing", { channel_id: w.guild.textId });
    },
    check: (s, { w, ids }) => {
      const expiry = s.typing[w.guild.textId][w.peer.id];
      expect(expiry).toBeGreaterThanOrEqual(ids.sentAt + 8000);
      expect(expiry).toBeLessThanOrEqual(Date.now() + 8000);
    },
  },
  {
    type: "voice_state",
    name: "another user joins the user's voice channel",
    prepare: ({ w, c }) => enterVoice(w, c),
    act: ({ w }) =>
      w.peerSocket.send("voice", { channel_id: w.guild.voiceId, muted: true, deafened: false, video: false, streaming: false }),
    check: (s, { w, c }) => {
      expect(s.voice[w.peer.id]).toEqual({
        user_id: w.peer.id,
        channel_id: w.guild.voiceId,
        muted: true,
        deafened: false,
        video: false,
        streaming: false,
      });
      expect(s.voice[w.me.id]?.channel_id).toBe(w.guild.voiceId);
      expect(c.playSound).toHaveBeenCalledWith("userJoin");
    },
  },
  {
    type: "voice_state",
    name: "another user starts a stream",
    prepare: (run) => peerInVoice(run),
    act: ({ w }) =>
      w.peerSocket.send("voice", { channel_id: w.guild.voiceId, muted: false, deafened: false, video: false, streaming: true }),
    check: (s, { w, c }) => {
      expect(s.voice[w.peer.id].streaming).toBe(true);
      expect(c.playSound.mock.calls).toEqual([["streamStart"]]);
    },
  },
  {
    type: "voice_state",
    name: "another user leaves the voice channel",
    prepare: (run) => peerInVoice(run),
    act: ({ w }) => w.peerSocket.send("voice", { channel_id: null }),
    check: (s, { w, c }) => {
      expect(s.voice[w.peer.id]).toBeUndefined();
      expect(c.playSound.mock.calls).toEqual([["userLeave"]]);
    },
  },
];

describe("every server message, produced by a real action", () => {
  test("the table covers all 27 server message types", () => {
    expect(new Set(rows.map((row) => row.type))).toEqual(new Set(SERVER_MESSAGE_TYPES));
    expect(SERVER_MESSAGE_TYPES).toHaveLength(27);
  });

  test.each(rows)("$type: $name", async (row) => {
    world = await startWorld(row.options);
    const c = await signIn(world);
    const run: Run = { w: world, c, ids: {} };
    await row.prepare?.(run);
    c.playSound.mockClear();
    c.setRingtone.mockClear();
    notifications.length = 0;
    const before = row.type === "ready" ? 0 : receivedCount(row.type);
    await row.act(run);
    await eventually(() => {
      expect(receivedCount(row.type)).toBeGreaterThan(before);
      row.check(c.appStore.getState(), run);
    });
  });
});

describe("losing the service", () => {
  /** Advances the fake clock to just before and then to the moment of the next attempt. */
  async function expectAttemptAfter(delayMs: number): Promise<TrackedSocket> {
    const count = TrackedSocket.instances.length;
    vi.advanceTimersByTime(delayMs - 1);
    expect(TrackedSocket.instances).toHaveLength(count);
    vi.advanceTimersByTime(1);
    expect(TrackedSocket.instances).toHaveLength(count + 1);
    return TrackedSocket.latest();
  }

  test("waits 500, 1000, 2000 ... 15000 ms between attempts, and is ready again when the service is back", async () => {
    const dir = mkdtempSync(join(tmpdir(), "velmora-gateway-"));
    try {
      world = await startWorld({ dataFile: join(dir, "state.json") });
      const c = await signIn(world);
      const port = world.service.port;
      const statuses: string[] = [];
      c.appStore.subscribe((next, previous) => {
        if (next.status !== previous.status) statuses.push(next.status);
      });
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

      await world.service.close();
      await until(() => state().status === "offline", "the offline state");
      for (const delayMs of [500, 1000, 2000, 4000, 8000, 15000, 15000]) {
        const attempt = await expectAttemptAfter(delayMs);
        expect(state().status).toBe("connecting");
        await until(() => attempt.closeCode !== undefined && state().status === "offline", "a refused attempt");
      }
      // The signed-in user still sees the main view with the offline bar, not the sign-in screen.
      expect(state().me?.id).toBe(world.me.id);
      expect(state().guildOrder).toEqual([world.guild.id]);

      extraServices.push(await startDevService({ port, dataFile: join(dir, "state.json") }));
      await expectAttemptAfter(15000);
      await until(() => state().status === "ready", "ready after the restart");
      expect(statuses.slice(0, 3)).toEqual(["offline", "connecting", "offline"]);
      expect(statuses.at(-1)).toBe("ready");

      // A ready message starts the count again: the next loss waits 500 ms.
      TrackedSocket.latest().terminate();
      await until(() => state().status === "offline", "offline again");
      await expectAttemptAfter(500);
      await until(() => state().status === "ready", "ready again");
    } finally {
      client?.gateway.closeGateway();
      for (const service of extraServices.splice(0)) await service.close();
      await world?.close();
      world = undefined;
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a user in a voice channel is back in it for the others after a reconnection", async () => {
    world = await startWorld();
    const w = world;
    const c = await signIn(w);
    await enterVoice(w, c);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

    TrackedSocket.latest().terminate();
    // The service forgets the voice state of a user without a connection...
    await w.peerSocket.next("voice_state", (d) => d.user_id === w.me.id && d.channel_id === null);
    await until(() => state().status === "offline", "the lost connection");
    await expectAttemptAfter(500);
    // ...and hears it again from the client after the new ready message.
    await w.peerSocket.next("voice_state", (d) => d.user_id === w.me.id && d.channel_id === w.guild.voiceId);
    expect(state().status).toBe("ready");
    expect(sentOf("voice").map((f) => f.d.channel_id)).toEqual([w.guild.voiceId, w.guild.voiceId]);
  });

  test("a connection closed by the service for a frame it refuses is opened again", async () => {
    world = await startWorld();
    const c = await signIn(world);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // Larger than the service accepts in one frame.
    c.gateway.gatewaySend("typing", { channel_id: "x".repeat(70 * 1024) });
    await until(() => state().status === "offline", "the closed connection");
    expect(TrackedSocket.latest().closeCode).not.toBe(4001);
    await expectAttemptAfter(500);
    await until(() => state().status === "ready", "ready again");
  });
});

describe("close code 4001 signs the user out", () => {
  const signedOut = (s: AppState) => {
    expect(s.status).toBe("auth");
    expect(s.me).toBeNull();
    expect(s.guilds).toEqual({});
    expect(s.currentGuild).toBeNull();
    expect(localStorage.getItem("vlm.token")).toBeNull();
  };

  test("the session ended on the server (signed out elsewhere with the same token)", async () => {
    world = await startWorld();
    await signIn(world);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await world.as(world.me, "POST", "/auth/logout");
    await until(() => state().status === "auth", "the sign-in screen");
    expect(TrackedSocket.latest().closeCode).toBe(4001);
    signedOut(state());
    vi.advanceTimersByTime(60_000);
    expect(TrackedSocket.instances).toHaveLength(1);
  });

  test("a token the service does not know", async () => {
    world = await startWorld();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await signIn(world, "not-a-session");
    await until(() => TrackedSocket.latest().closeCode === 4001, "the refusal");
    signedOut(state());
    vi.advanceTimersByTime(60_000);
    expect(TrackedSocket.instances).toHaveLength(1);
  });
});

describe("typing indicators", () => {
  test("last 8000 ms after the last typing frame; a guild message ends them at once, a direct one does not", async () => {
    world = await startWorld();
    const w = world;
    // The client's sweep timer is made at page load, so the clock is fake before the page loads.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const c = await signIn(w);
    const text = w.guild.textId;

    w.peerSocket.send("typing", { channel_id: text });
    await until(() => state().typing[text]?.[w.peer.id], "the typing entry");
    expect(state().typing[text][w.peer.id]).toBe(Date.now() + 8000);
    vi.advanceTimersByTime(7999);
    expect(state().typing[text][w.peer.id]).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(state().typing[text]).toEqual({});

    w.peerSocket.send("typing", { channel_id: text });
    await until(() => state().typing[text]?.[w.peer.id], "typing again");
    await w.as(w.peer, "POST", `/channels/${text}/messages`, { content: "готово" });
    await until(() => state().typing[text][w.peer.id] === undefined, "the entry removed by the message");

    const dm = await startDm(w, c);
    w.peerSocket.send("typing", { dm_id: dm });
    await until(() => state().typing[dm]?.[w.peer.id], "typing in the conversation");
    await w.as(w.peer, "POST", `/dms/${dm}/messages`, { content: "лично" });
    await until(() => receivedCount("dm_message_create") === 1, "the direct message");
    expect(state().typing[dm][w.peer.id]).toBeDefined();

    // The user's own typing, echoed by nobody, never shows.
    c.gateway.gatewaySend("typing", { channel_id: text });
    await until(() => sentOf("typing").length === 1, "the own typing frame");
    expect(state().typing[text][w.me.id]).toBeUndefined();
  });
});

describe("automatic idle", () => {
  test("goes idle after ten quiet minutes, back online on the next input; others see both", async () => {
    world = await startWorld();
    const w = world;
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    await signIn(w);
    const presenceOfMe = (status: string) => (d: any) => d.user_id === w.me.id && d.status === status;

    vi.advanceTimersByTime(600_000);
    expect(sentOf("presence")).toEqual([]);
    vi.advanceTimersByTime(30_000);
    expect(sentOf("presence")).toEqual([{ t: "presence", d: { status: "idle" } }]);
    await until(() => state().statuses[w.me.id] === "idle", "the service's echo");
    expect(state().myStatus).toBe("online");
    await w.peerSocket.next("presence", presenceOfMe("idle"));

    window.dispatchEvent(new Event("mousemove"));
    window.dispatchEvent(new Event("keydown"));
    expect(sentOf("presence").map((f) => f.d)).toEqual([{ status: "idle" }, { status: "online" }]);
    await until(() => state().statuses[w.me.id] === "online", "online again");
    await w.peerSocket.next("presence", presenceOfMe("online"));
  });

  test("a chosen status and speaking in a room keep the user from going idle", async () => {
    world = await startWorld();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const c = await signIn(world);

    c.voiceStore.setState({ selfSpeaking: true });
    vi.advanceTimersByTime(1_200_000);
    expect(sentOf("presence")).toEqual([]);

    c.voiceStore.setState({ selfSpeaking: false });
    c.presence.setMyStatus("dnd");
    await until(() => state().statuses[world!.me.id] === "dnd", "the chosen status");
    vi.advanceTimersByTime(1_200_000);
    expect(sentOf("presence").map((f) => f.d)).toEqual([{ status: "dnd" }]);
  });
});
