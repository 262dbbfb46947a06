// The main client state and the small operations that change it the same way wherever they are
// called from. Every change replaces the record and the maps or lists it touches.
import { createStore } from "zustand/vanilla";
import type {
  Channel,
  ClientStatus,
  DmChannel,
  FriendRelation,
  Guild,
  GuildRole,
  Message,
  User,
  UserStatus,
  VoiceState,
  WireGuild,
  CallState,
} from "./types";
import { shownName } from "./shownValues";

export const DEFAULT_APP_NAME = "Вельмора";
export const HOME = "@me";
export const TOAST_DURATION_MS = 3500;

export interface ChannelHistory {
  list: Message[];
  loaded: boolean;
  hasMore: boolean;
  loading: boolean;
}

export interface Toast {
  text: string;
  kind: "info" | "error";
}

export interface UserMenuAnchor {
  userId: string;
  x: number;
  y: number;
}

export type SettingsTab = "profile" | "voice" | "look" | "sounds" | "app";

export type ModalState =
  | { kind: "settings"; tab?: SettingsTab }
  | { kind: "createChannel"; guildId: string; channelKind: Channel["kind"] }
  | { kind: "addGuild" }
  | { kind: "invite"; guildId: string }
  | { kind: "guildSettings"; guildId: string }
  | { kind: "profile"; userId: string }
  | { kind: "image"; url: string; name: string };

export type ModalKind = ModalState["kind"];

export interface AppState {
  status: ClientStatus;
  appName: string;
  me: User | null;
  users: Record<string, User>;
  guilds: Record<string, Guild>;
  guildOrder: string[];
  online: Record<string, true>;
  voice: Record<string, VoiceState>;
  messages: Record<string, ChannelHistory>;
  typing: Record<string, Record<string, number>>;
  unread: Record<string, number>;
  currentGuild: string | null;
  currentChannel: Record<string, string>;
  replyTo: Message | null;
  editing: string | null;
  modal: ModalState | null;
  showMembers: boolean;
  toast: Toast | null;
  friends: Record<string, FriendRelation>;
  dms: Record<string, DmChannel>;
  currentDm: string | null;
  userMenu: UserMenuAnchor | null;
  statuses: Record<string, UserStatus>;
  myStatus: UserStatus;
  calls: Record<string, CallState>;
}

export function initialAppState(): AppState {
  return {
    status: "auth",
    appName: DEFAULT_APP_NAME,
    me: null,
    users: {},
    guilds: {},
    guildOrder: [],
    online: {},
    voice: {},
    messages: {},
    typing: {},
    unread: {},
    currentGuild: null,
    currentChannel: {},
    replyTo: null,
    editing: null,
    modal: null,
    showMembers: true,
    toast: null,
    friends: {},
    dms: {},
    currentDm: null,
    userMenu: null,
    statuses: {},
    myStatus: "online",
    calls: {},
  };
}

export const appStore = createStore<AppState>()(() => initialAppState());

export function applyReaction(
  channelId: string,
  messageId: string,
  emoji: string,
  userId: string,
  add: boolean,
): void {
  const { messages } = appStore.getState();
  const history = messages[channelId];
  if (!history) return;
  const list = history.list.map((message) => {
    if (message.id !== messageId) return message;
    const reactions = (message.reactions ?? []).map((r) => ({ emoji: r.emoji, users: [...r.users] }));
    const reaction = reactions.find((r) => r.emoji === emoji);
    if (add) {
      if (!reaction) reactions.push({ emoji, users: [userId] });
      else if (!reaction.users.includes(userId)) reaction.users.push(userId);
    } else if (reaction) {
      reaction.users = reaction.users.filter((id) => id !== userId);
    }
    return { ...message, reactions: reactions.filter((r) => r.users.length > 0) };
  });
  appStore.setState({ messages: { ...messages, [channelId]: { ...history, list } } });
}

/** The map without `key`; the same map when the key is absent, so subscribers see no change. */
export function withoutKey<V>(map: Record<string, V>, key: string): Record<string, V> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export function selectDm(dmId: string | null): void {
  const { unread } = appStore.getState();
  const nextUnread = dmId === null ? unread : withoutKey(unread, dmId);
  appStore.setState({ unread: nextUnread, currentGuild: HOME, currentDm: dmId, replyTo: null, editing: null });
}

export function findDmWithUser(userId: string): DmChannel | undefined {
  return Object.values(appStore.getState().dms).find((dm) => dm.user_id === userId);
}

export function openUserMenu(
  event: Pick<MouseEvent, "preventDefault" | "stopPropagation" | "clientX" | "clientY">,
  userId: string,
): void {
  event.preventDefault();
  event.stopPropagation();
  appStore.setState({ userMenu: { userId, x: event.clientX, y: event.clientY } });
}

export function sortChannels(channels: readonly Channel[]): Channel[] {
  // Array.prototype.sort is stable, so equal positions keep the order they arrived in.
  return [...channels].sort((a, b) => a.position - b.position);
}

export function normaliseGuild(wire: WireGuild): Guild {
  const members: Record<string, GuildRole> = {};
  for (const member of wire.members) members[member.user_id] = member.role;
  return {
    id: wire.id,
    name: wire.name,
    icon: wire.icon,
    owner_id: wire.owner_id,
    invite_code: wire.invite_code,
    channels: sortChannels(wire.channels),
    members,
  };
}

let toastTimer: ReturnType<typeof setTimeout> | undefined;

export function showToast(text: string, kind: Toast["kind"] = "info"): void {
  appStore.setState({ toast: { text, kind } });
  if (toastTimer !== undefined) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = undefined;
    appStore.setState({ toast: null });
  }, TOAST_DURATION_MS);
}

export function upsertMessage(message: Message): void {
  const { messages } = appStore.getState();
  const history = messages[message.channel_id];
  if (!history) return;
  const index = history.list.findIndex((m) => m.id === message.id);
  const list = index >= 0 ? history.list.map((m, i) => (i === index ? message : m)) : [...history.list, message];
  appStore.setState({ messages: { ...messages, [message.channel_id]: { ...history, list } } });
}

export function removeMessage(channelId: string, messageId: string): void {
  const { messages } = appStore.getState();
  const history = messages[channelId];
  if (!history) return;
  const list = history.list.filter((m) => m.id !== messageId);
  appStore.setState({ messages: { ...messages, [channelId]: { ...history, list } } });
}

export function updateGuild(guildId: string, change: (guild: Guild) => Guild): void {
  const { guilds } = appStore.getState();
  const guild = guilds[guildId];
  if (!guild) return;
  appStore.setState({ guilds: { ...guilds, [guildId]: change(guild) } });
}

export function findChannel(channelId: string | null | undefined): Channel | undefined {
  if (!channelId) return undefined;
  for (const guild of Object.values(appStore.getState().guilds)) {
    const channel = guild.channels.find((c) => c.id === channelId);
    if (channel) return channel;
  }
  return undefined;
}

export function displayName(user: User | null | undefined): string {
  const shown = shownName(user?.display_name ?? "") || shownName(user?.username ?? "");
  if (shown) return shown;
  return "Неизвестный";
}

export function myRole(guildId: string | null | undefined): GuildRole | undefined {
  if (!guildId) return undefined;
  const { guilds, me } = appStore.getState();
  if (!me) return undefined;
  return guilds[guildId]?.members[me.id];
}

export function canManageGuild(guildId: string | null | undefined): boolean {
  const role = myRole(guildId);
  return role === "owner" || role === "admin";
}
