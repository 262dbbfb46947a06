// The one live connection to the service: connection and reconnection, the dispatcher that writes
// the community data of appStore from the server's messages, unread counting, desktop
// notifications, typing expiry and the error notice.
import {
  appStore,
  applyReaction,
  displayName,
  findChannel,
  HOME,
  normaliseGuild,
  removeMessage,
  showToast,
  sortChannels,
  updateGuild,
  upsertMessage,
  withoutKey,
  type AppState,
  type ChannelHistory,
} from "./appStore";
import { gatewayUrl, getToken, setToken } from "./serverApi";
import { currentGatewaySocket, gatewaySend, setCurrentGatewaySocket } from "./gatewaySocket";
import type {
  Channel,
  DmChannel,
  FriendRelation,
  Message,
  User,
  UserStatus,
  VoiceState,
} from "./types";
import {
  expectPayload,
  isBoolean,
  isDmChannel,
  isFriendRelation,
  isUser,
  isString,
  isStringOrNull,
  isVoiceState,
  isWireChannel,
  knownChannel,
  readCall,
  readGuildCreate,
  readMessageEvent,
  readPayload,
  readReady,
  readRole,
  readStatus,
  shape,
  type ReadyPayload,
} from "./gatewayPayloads";
import { isPlainObject } from "./plainObject";
import { handleCallState, updateRinging } from "./presenceTracker";
import { playSound } from "../sound/interfaceSounds";
import { voiceLink } from "./voiceLink";

const RECONNECT_BASE_MS = 500;
const RECONNECT_MAX_MS = 15000;
/** A connection that has not brought its ready message by then is given up and tried again. */
export const READY_WAIT_MS = 30000;
const TYPING_TTL_MS = 8000;
const TYPING_SWEEP_MS = 2000;
/** Close codes with which the server refuses the token: sign out instead of reconnecting. */
const SIGN_OUT_CLOSE_CODES = [1008, 4001];

let reconnectAttempts = 0;
let reconnectTimer: ReturnType<typeof setTimeout> | undefined;
let closedOnPurpose = true;
let readyTimer: ReturnType<typeof setTimeout> | undefined;

function stopWaitingForReady(): void {
  if (readyTimer !== undefined) clearTimeout(readyTimer);
  readyTimer = undefined;
}

function reconnectDelayMs(attempt: number): number {
  return Math.min(RECONNECT_MAX_MS, RECONNECT_BASE_MS * 2 ** attempt);
}

function cancelReconnect(): void {
  if (reconnectTimer !== undefined) clearTimeout(reconnectTimer);
  reconnectTimer = undefined;
}

/** Detaches every handler before closing, so a replaced socket can neither dispatch nor reconnect. */
function dropSocket(socket: WebSocket): void {
  stopWaitingForReady();
  socket.onclose = null;
  socket.onmessage = null;
  socket.onerror = null;
  try {
    socket.close();
  } catch {
    // Closing a socket that never opened may throw in some engines; it is gone either way.
  }
}

function documentHasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

export function connectGateway(): void {
  closedOnPurpose = false;
  cancelReconnect();
  const open = currentGatewaySocket();
  if (open) {
    dropSocket(open);
    setCurrentGatewaySocket(null);
  }
  if (!getToken()) return;
  if (appStore.getState().status !== "ready") appStore.setState({ status: "connecting" });

  let socket: WebSocket;
  try {
    socket = new WebSocket(gatewayUrl());
  } catch {
    // An address the socket cannot even parse fails like a refused connection. The error text
    // holds the URL with the token, so it is not logged.
    console.warn("gateway: the socket could not be created");
    connectionLost(1006);
    return;
  }
  setCurrentGatewaySocket(socket);
  // A server that takes the connection but never answers would otherwise keep the splash for good.
  readyTimer = setTimeout(() => {
    readyTimer = undefined;
    if (socket !== currentGatewaySocket()) return;
    setCurrentGatewaySocket(null);
    dropSocket(socket);
    connectionLost(1006);
  }, READY_WAIT_MS);
  socket.onmessage = (event: MessageEvent) => handleGatewayFrame(event.data);
  socket.onerror = () => {
    // A close event always follows; reconnection is decided there.
  };
  socket.onclose = (event: CloseEvent) => {
    if (socket !== currentGatewaySocket()) return;
    setCurrentGatewaySocket(null);
    stopWaitingForReady();
    if (closedOnPurpose) return;
    connectionLost(event.code);
  };
}

function connectionLost(code: number): void {
  if (SIGN_OUT_CLOSE_CODES.includes(code)) {
    logout();
    return;
  }
  appStore.setState({ status: appStore.getState().me ? "offline" : "connecting" });
  const delayMs = reconnectDelayMs(reconnectAttempts);
  reconnectAttempts += 1;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = undefined;
    connectGateway();
  }, delayMs);
}

export function closeGateway(): void {
  closedOnPurpose = true;
  cancelReconnect();
  const open = currentGatewaySocket();
  if (open) {
    dropSocket(open);
    setCurrentGatewaySocket(null);
  }
}

export function logout(): void {
  closeGateway();
  void voiceLink().leaveVoice(true);
  setToken(null);
  appStore.setState({
    status: "auth",
    me: null,
    users: {},
    guilds: {},
    voice: {},
    online: {},
    messages: {},
    guildOrder: [],
    currentGuild: null,
    modal: null,
    // The next session's calls come with its ready message; none of these may ring in it.
    calls: {},
  });
  updateRinging();
}

export { gatewaySend };

export function sendPong(): void {
  gatewaySend("pong", {});
}

export function currentVoiceChannel(): string | null {
  const { state, channelId } = voiceLink().getState();
  return state === "idle" ? null : channelId;
}

export function showError(error: unknown): void {
  showToast(error instanceof Error ? error.message : String(error), "error");
}

/**
 * One text frame from the socket. Nothing a frame holds may break the connection. What goes to
 * the console never holds what people wrote: a frame that is not JSON is named by its length.
 */
export function handleGatewayFrame(text: unknown): void {
  let frame: unknown;
  try {
    frame = JSON.parse(String(text));
  } catch {
    console.warn("gateway", "a frame that is not JSON (" + String(text).length + " characters)");
    return;
  }
  try {
    if (!isPlainObject(frame)) throw new Error("frame is not an object");
    handleGatewayMessage(frame.t as string, frame.d);
  } catch (error) {
    console.warn("gateway", error);
  }
}

const anything = (): boolean => true;

const isGuildUpdate = shape<{ id: string; name: string; icon: string | null; owner_id: string; invite_code: string }>({
  id: isString,
  name: isString,
  icon: isStringOrNull,
  owner_id: isString,
  invite_code: isString,
});
const isIdOnly = shape<{ id: string }>({ id: isString });
const isMemberJoin = shape<{ guild_id: string; user: User; role: unknown }>({
  guild_id: isString,
  user: isUser,
  role: anything,
});
const isMemberUpdate = shape<{ guild_id: string; user_id: string; role: unknown }>({
  guild_id: isString,
  user_id: isString,
  role: anything,
});
const isMemberLeave = shape<{ guild_id: string; user_id: string }>({ guild_id: isString, user_id: isString });
const isChannelDelete = shape<{ guild_id: string; id: string }>({ guild_id: isString, id: isString });
const readMessageCreate = readMessageEvent("guild_id");
const readMessageOnly = readMessageEvent();
const isMessageDelete = shape<{ channel_id: string; id: string }>({ channel_id: isString, id: isString });
const isDmCreate = shape<{ dm: DmChannel; user: User }>({ dm: isDmChannel, user: isUser });
const readDmMessageCreate = readMessageEvent("dm_id");
const isFriendUpdate = shape<{ user: User; status: unknown }>({ user: isUser, status: anything });
const isPresenceUpdate = shape<{ user_id: string; online: boolean; status?: unknown }>({
  user_id: isString,
  online: isBoolean,
  status: anything,
});
const isReactionEvent = shape<{ channel_id: string; message_id: string; emoji: string; user_id: string }>({
  channel_id: isString,
  message_id: isString,
  emoji: isString,
  user_id: isString,
});
const isTypingEvent = shape<{ channel_id: string; user_id: string }>({ channel_id: isString, user_id: isString });

export function handleGatewayMessage(type: string, data: unknown): void {
  switch (type) {
    case "ready":
      return handleReady(readPayload(type, data, readReady));
    case "ping":
      return sendPong();
    case "resync":
      return connectGateway();
    case "presence":
      return handlePresence(expectPayload(type, data, isPresenceUpdate));
    case "call_state": {
      const { call, unreadable } = readPayload(type, data, readCall);
      const { calls } = appStore.getState();
      // A list emptied only by ids that could not be read does not end a call that has not ended.
      const over = call.ended || (call.participants.length === 0 && unreadable.participants === 0);
      appStore.setState({ calls: over ? withoutKey(calls, call.dm_id) : { ...calls, [call.dm_id]: call } });
      return handleCallState(call, unreadable.participants + unreadable.ringing > 0);
    }
    case "reaction_add":
    case "reaction_remove": {
      const r = expectPayload(type, data, isReactionEvent);
      return applyReaction(r.channel_id, r.message_id, r.emoji, r.user_id, type === "reaction_add");
    }
    case "user_update": {
      const user = expectPayload(type, data, isUser);
      const { users, me } = appStore.getState();
      appStore.setState({ users: { ...users, [user.id]: user }, me: me && me.id === user.id ? user : me });
      return;
    }
    case "guild_create": {
      const { guild: wire, users: newUsers } = readPayload(type, data, readGuildCreate);
      const guild = normaliseGuild(wire);
      const { users, guilds, guildOrder } = appStore.getState();
      const nextUsers = { ...users };
      for (const user of newUsers) nextUsers[user.id] = user;
      appStore.setState({
        users: nextUsers,
        guilds: { ...guilds, [guild.id]: guild },
        guildOrder: guildOrder.includes(guild.id) ? guildOrder : [...guildOrder, guild.id],
        currentGuild: guild.id,
      });
      return;
    }
    case "guild_update": {
      const g = expectPayload(type, data, isGuildUpdate);
      return updateGuild(g.id, (guild) => ({
        ...guild,
        name: g.name,
        icon: g.icon,
        owner_id: g.owner_id,
        invite_code: g.invite_code,
      }));
    }
    case "guild_delete":
      return handleGuildDelete(expectPayload(type, data, isIdOnly).id);
    case "member_join": {
      const m = expectPayload(type, data, isMemberJoin);
      const role = readRole(m.role);
      appStore.setState({ users: { ...appStore.getState().users, [m.user.id]: m.user } });
      return updateGuild(m.guild_id, (guild) => ({ ...guild, members: { ...guild.members, [m.user.id]: role } }));
    }
    case "member_update": {
      const m = expectPayload(type, data, isMemberUpdate);
      const role = readRole(m.role);
      return updateGuild(m.guild_id, (guild) => ({ ...guild, members: { ...guild.members, [m.user_id]: role } }));
    }
    case "member_leave": {
      const m = expectPayload(type, data, isMemberLeave);
      return updateGuild(m.guild_id, (guild) => ({ ...guild, members: withoutKey(guild.members, m.user_id) }));
    }
    case "channel_create": {
      const channel = knownChannel(expectPayload(type, data, isWireChannel));
      // A channel of a kind this client does not know is left out, as in the ready message.
      if (!channel) return;
      return updateGuild(channel.guild_id, (guild) => ({ ...guild, channels: sortChannels([...guild.channels, channel]) }));
    }
    case "channel_update": {
      const wire = expectPayload(type, data, isWireChannel);
      const channel: Channel | undefined = knownChannel(wire);
      // A channel that turned into a kind this client does not know leaves the list.
      return updateGuild(wire.guild_id, (guild) => ({
        ...guild,
        channels: sortChannels(
          channel
            ? guild.channels.map((c) => (c.id === channel.id ? channel : c))
            : guild.channels.filter((c) => c.id !== wire.id),
        ),
      }));
    }
    case "channel_delete": {
      const c = expectPayload(type, data, isChannelDelete);
      updateGuild(c.guild_id, (guild) => ({ ...guild, channels: guild.channels.filter((ch) => ch.id !== c.id) }));
      if (currentVoiceChannel() === c.id) void voiceLink().leaveVoice();
      return;
    }
    case "message_create": {
      const m = readPayload(type, data, readMessageCreate);
      return handleIncomingMessage(m.message, { guildId: m.guild_id });
    }
    case "dm_message_create": {
      const m = readPayload(type, data, readDmMessageCreate);
      return handleIncomingMessage(m.message, { dmId: m.dm_id });
    }
    case "message_update":
    case "dm_message_update":
      return upsertMessage(readPayload(type, data, readMessageOnly).message);
    case "message_delete":
    case "dm_message_delete": {
      const m = expectPayload(type, data, isMessageDelete);
      return removeMessage(m.channel_id, m.id);
    }
    case "dm_create": {
      const { dm, user } = expectPayload(type, data, isDmCreate);
      const { dms, users } = appStore.getState();
      appStore.setState({ dms: { ...dms, [dm.id]: dm }, users: { ...users, [user.id]: user } });
      return;
    }
    case "friend_update":
      return handleFriendUpdate(expectPayload(type, data, isFriendUpdate));
    case "typing": {
      const t = expectPayload(type, data, isTypingEvent);
      const { me, typing } = appStore.getState();
      if (me && t.user_id === me.id) return;
      appStore.setState({
        typing: { ...typing, [t.channel_id]: { ...typing[t.channel_id], [t.user_id]: Date.now() + TYPING_TTL_MS } },
      });
      return;
    }
    case "voice_state":
      return handleVoiceState(expectPayload(type, data, isVoiceState));
    default:
      // Types this client does not know come from newer servers; they are not errors.
      return;
  }
}

function handleReady(ready: ReadyPayload): void {
  stopWaitingForReady();
  reconnectAttempts = 0;
  const guilds: AppState["guilds"] = {};
  const guildOrder: string[] = [];
  for (const wire of ready.guilds) {
    guilds[wire.id] = normaliseGuild(wire);
    if (!guildOrder.includes(wire.id)) guildOrder.push(wire.id);
  }
  const users: AppState["users"] = {};
  for (const user of ready.users) users[user.id] = user;
  const online: AppState["online"] = {};
  for (const id of ready.online) online[id] = true;
  const voice: AppState["voice"] = {};
  for (const state of ready.voice) voice[state.user_id] = state;
  const friends: AppState["friends"] = {};
  for (const entry of ready.friends ?? []) friends[entry.user_id] = entry.status;
  const dms: AppState["dms"] = {};
  for (const dm of ready.dms ?? []) dms[dm.id] = dm;
  const calls: AppState["calls"] = {};
  for (const call of ready.calls ?? []) calls[call.dm_id] = call;

  const { currentGuild, appName } = appStore.getState();
  let nextGuild: string;
  if (currentGuild === HOME || (currentGuild !== null && currentGuild in guilds)) nextGuild = currentGuild;
  else nextGuild = guildOrder[0] ?? HOME;

  appStore.setState({
    status: "ready",
    appName: ready.app_name ? ready.app_name : appName,
    me: ready.user,
    guilds,
    guildOrder,
    users,
    online,
    voice,
    friends,
    dms,
    calls,
    statuses: ready.statuses ? { ...ready.statuses } : {},
    myStatus: !ready.my_status || ready.my_status === "idle" ? "online" : ready.my_status,
    currentGuild: nextGuild,
    messages: {},
  });
  if (currentVoiceChannel() !== null) voiceLink().sendVoiceState();
}

function handlePresence(p: { user_id: string; online: boolean; status?: unknown }): void {
  const { me, online, statuses } = appStore.getState();
  const own = me !== null && p.user_id === me.id;
  const present = p.online || own;
  // No status (absent, null or empty) means none was chosen; one this client does not know reads as offline.
  const status: UserStatus | null = p.status === undefined || p.status === null || p.status === "" ? null : readStatus(p.status);
  const nextOnline = present ? { ...online, [p.user_id]: true as const } : withoutKey(online, p.user_id);
  const nextStatuses = status && present ? { ...statuses, [p.user_id]: status } : withoutKey(statuses, p.user_id);
  appStore.setState({ online: nextOnline, statuses: nextStatuses });
}

function handleGuildDelete(guildId: string): void {
  if (voiceLink().getState().guildId === guildId) void voiceLink().leaveVoice();
  const { guilds, guildOrder, currentGuild } = appStore.getState();
  const nextOrder = guildOrder.filter((id) => id !== guildId);
  appStore.setState({
    guilds: withoutKey(guilds, guildId),
    guildOrder: nextOrder,
    currentGuild: currentGuild === guildId ? (nextOrder[0] ?? HOME) : currentGuild,
  });
}

function handleIncomingMessage(message: Message, where: { guildId?: string; dmId?: string }): void {
  const isDm = where.dmId !== undefined;
  const channelId = message.channel_id;

  if (isDm) {
    const { dms } = appStore.getState();
    const dm = dms[where.dmId as string];
    if (dm) appStore.setState({ dms: { ...dms, [dm.id]: { ...dm, last_at: message.created_at } } });
  }

  // The server's copy replaces every optimistic copy of the same text by the same author.
  const { messages } = appStore.getState();
  const history: ChannelHistory | undefined = messages[channelId];
  if (history) {
    const list = history.list.filter(
      (m) => !(m.pending && m.author_id === message.author_id && m.content === message.content),
    );
    if (list.length !== history.list.length) {
      appStore.setState({ messages: { ...messages, [channelId]: { ...history, list } } });
    }
  }

  upsertMessage(message);

  if (!isDm) {
    const { typing } = appStore.getState();
    const channelTyping = typing[channelId];
    if (channelTyping && message.author_id in channelTyping) {
      appStore.setState({ typing: { ...typing, [channelId]: withoutKey(channelTyping, message.author_id) } });
    }
  }

  const state = appStore.getState();
  if (state.me && message.author_id === state.me.id) return;
  const inView = isDm
    ? state.currentGuild === HOME && state.currentDm === channelId
    : state.currentGuild === where.guildId && state.currentChannel[where.guildId as string] === channelId;
  if (inView && documentHasFocus()) return;

  appStore.setState({ unread: { ...state.unread, [channelId]: (state.unread[channelId] ?? 0) + 1 } });
  if (state.myStatus !== "dnd") {
    playSound("message");
    notifyMessage(message);
  }
}

export function notifyMessage(message: Message): void {
  try {
    if (documentHasFocus()) return;
    if (typeof Notification === "undefined" || Notification.permission !== "granted") return;
    const { users } = appStore.getState();
    const author = users[message.author_id];
    const channel = findChannel(message.channel_id);
    // An empty display name falls back to the login name, so the title always names the author.
    const name = author ? displayName(author) : "Сообщение";
    const title = name + " " + (channel ? "· #" + channel.name : "");
    const body = message.content || (message.attachments.length > 0 ? "📎 Вложение" : "");
    const notification = new Notification(title, { body, silent: true });
    notification.onclick = () => {
      try {
        window.focus();
        if (channel) {
          const { currentChannel } = appStore.getState();
          appStore.setState({
            currentGuild: channel.guild_id,
            currentChannel: { ...currentChannel, [channel.guild_id]: channel.id },
          });
        }
      } catch {
        // The click only brings the chat forward; nothing depends on it.
      }
    };
  } catch {
    // Notifications are a courtesy: any refusal of the platform is ignored.
  }
}

function handleFriendUpdate(update: { user: User; status: unknown }): void {
  const { friends, users } = appStore.getState();
  const previous = friends[update.user.id];
  // "none" ends the relation; one this client does not know is left out the same way.
  const relation: FriendRelation | null = isFriendRelation(update.status) ? update.status : null;
  appStore.setState({
    friends: relation === null ? withoutKey(friends, update.user.id) : { ...friends, [update.user.id]: relation },
    users: { ...users, [update.user.id]: update.user },
  });
  if (update.status === "incoming" && previous !== "incoming") {
    playSound("message");
    showToast(displayName(update.user) + " хочет добавить тебя в друзья");
  }
  if (update.status === "friend" && previous === "outgoing") {
    showToast(displayName(update.user) + " принял(а) заявку в друзья");
  }
}

function handleVoiceState(state: VoiceState): void {
  const { voice, me } = appStore.getState();
  const before = voice[state.user_id];
  appStore.setState({
    voice: state.channel_id !== null ? { ...voice, [state.user_id]: state } : withoutKey(voice, state.user_id),
  });
  const here = currentVoiceChannel();
  if ((me && state.user_id === me.id) || here === null) return;
  const wasHere = before !== undefined && before.channel_id === here;
  const isHere = state.channel_id === here;
  if (isHere && !wasHere) playSound("userJoin");
  else if (wasHere && !isHere) playSound("userLeave");
  else if (wasHere && isHere && state.streaming === true && !before.streaming) playSound("streamStart");
  else if (wasHere && isHere && state.streaming === false && before.streaming === true) playSound("streamStop");
}

export function sweepTyping(): void {
  const { typing } = appStore.getState();
  const now = Date.now();
  let changed = false;
  const next: AppState["typing"] = {};
  for (const [channelId, entries] of Object.entries(typing)) {
    let kept = entries;
    for (const [userId, expiresAt] of Object.entries(entries)) {
      if (expiresAt <= now) {
        if (kept === entries) kept = { ...entries };
        delete kept[userId];
        changed = true;
      }
    }
    next[channelId] = kept;
  }
  if (changed) appStore.setState({ typing: next });
}

export function clearUnreadInView(): void {
  const { currentGuild, currentChannel, currentDm, unread } = appStore.getState();
  let chat: string | null | undefined = null;
  if (currentGuild === HOME) chat = currentDm;
  else if (currentGuild !== null) chat = currentChannel[currentGuild];
  if (chat && unread[chat]) appStore.setState({ unread: withoutKey(unread, chat) });
}

function hasTypingEntries(typing: AppState["typing"]): boolean {
  for (const entries of Object.values(typing)) {
    for (const _ in entries) return true;
  }
  return false;
}

// The sweep runs every TYPING_SWEEP_MS only while some indicator is shown, so a page where nobody
// types never wakes for it; it stops once the last entry is gone and starts with the next one.
let typingSweepTimer: ReturnType<typeof setInterval> | undefined;

function sweepTypingWhileShown(): void {
  sweepTyping();
  if (!hasTypingEntries(appStore.getState().typing)) {
    clearInterval(typingSweepTimer);
    typingSweepTimer = undefined;
  }
}

/** The focus listener lives as long as the page, signed in or not. */
if (typeof window !== "undefined") {
  appStore.subscribe((next, previous) => {
    if (next.typing === previous.typing || typingSweepTimer !== undefined) return;
    if (hasTypingEntries(next.typing)) typingSweepTimer = setInterval(sweepTypingWhileShown, TYPING_SWEEP_MS);
  });
  window.addEventListener("focus", clearUnreadInView);
}

