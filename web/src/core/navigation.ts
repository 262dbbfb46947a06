// What the navigation views derive from the stores, and the actions they call: opening channels
// and conversations, friend requests and leaving a guild. Every change of server data is one REST
// call; its effect comes back over the gateway.
import { anyJson, apiRequest } from "./serverApi";
import { serverChange } from "./serverChange";
import { isolatedName, shownName } from "./shownValues";
import { appStore, displayName, findDmWithUser, HOME, selectDm, showToast, withoutKey, type AppState } from "./appStore";
import { showError } from "./gatewayClient";
import { isDmChannel, isUser } from "./gatewayPayloads";
import type {
  Channel,
  ChannelKind,
  ConnectionQuality,
  DmChannel,
  FriendRelation,
  Guild,
  RoomConnectionState,
  User,
  UserStatus,
  VoiceState,
} from "./types";
import type { NoiseMode } from "./settingsModule";

export const RUSSIAN_COLLATION = new Intl.Collator("ru");
export const DM_OPEN_ERROR_TEXT = "Не удалось открыть переписку";

// ---- Rights by role ----------------------------------------------------------------------

export interface GuildRights {
  /** "Пригласить друзей": every member. */
  invite: boolean;
  /** Guild settings, channel creation, rename, delete and moving of channels. */
  manage: boolean;
  /** Everyone but the owner may leave. */
  leave: boolean;
}

export const NO_RIGHTS: GuildRights = Object.freeze({ invite: false, manage: false, leave: false });

export function guildRights(guild: Guild | undefined, meId: string | undefined): GuildRights {
  if (!guild || !meId) return NO_RIGHTS;
  const role = guild.members[meId];
  return {
    invite: true,
    manage: role === "owner" || role === "admin",
    leave: guild.owner_id !== meId,
  };
}

// ---- Small texts ---------------------------------------------------------------------------

export function initials(name: string): string {
  return shownName(name)
    .split(/\s+/)
    .filter((piece) => piece !== "")
    .slice(0, 2)
    .map((piece) => Array.from(piece)[0] ?? "")
    .join("")
    .toUpperCase();
}

export interface QualityLabel {
  text: string;
  className: "q-good" | "q-poor" | "q-bad" | "q-wait";
}

export function qualityLabel(quality: ConnectionQuality | string): QualityLabel {
  switch (quality) {
    case "excellent":
      return { text: "Отличная связь", className: "q-good" };
    case "good":
      return { text: "Хорошая связь", className: "q-good" };
    case "poor":
      return { text: "Плохая связь", className: "q-poor" };
    case "lost":
      return { text: "Связь потеряна", className: "q-bad" };
    default:
      return { text: "Подключено", className: "q-good" };
  }
}

/** The text of the voice panel's status line. */
export function voicePanelStatus(state: RoomConnectionState, quality: ConnectionQuality): QualityLabel | null {
  if (state === "connecting") return { text: "Подключение…", className: "q-wait" };
  if (state === "reconnecting") return { text: "Переподключение…", className: "q-wait" };
  if (state === "connected") return qualityLabel(quality);
  return null;
}

export interface NoiseModeEntry {
  mode: NoiseMode;
  label: string;
  hint: string;
}

export const noiseModes: readonly NoiseModeEntry[] = [
  { mode: "gtcrn", label: "Нейросеть Pro", hint: "Самый чистый голос: убирает клавиатуру, вентилятор, улицу" },
  { mode: "rnnoise", label: "Нейросеть лёгкая", hint: "Для слабых компьютеров" },
  { mode: "browser", label: "Стандартное", hint: "Лёгкое подавление шума" },
  { mode: "off", label: "Выключено", hint: "Чистый микрофон без обработки" },
];

export interface StatusEntry {
  status: UserStatus;
  label: string;
  hint: string | null;
  dotClass: string;
}

export const statusEntries: readonly StatusEntry[] = [
  { status: "online", label: "В сети", hint: null, dotClass: "online" },
  { status: "idle", label: "Не активен", hint: "Включается сам через 10 минут", dotClass: "idle" },
  { status: "dnd", label: "Не беспокоить", hint: "Без звуков и уведомлений", dotClass: "dnd" },
  { status: "invisible", label: "Невидимка", hint: "Для других ты не в сети", dotClass: "offline" },
];

/** The count of an unread badge on a text-channel row. */
export function channelBadgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

// ---- Derived values ----------------------------------------------------------------------

export function incomingRequestCount(friends: AppState["friends"]): number {
  return Object.values(friends).filter((relation) => relation === "incoming").length;
}

export function homeCount(state: Pick<AppState, "friends" | "unread" | "dms">): number {
  let count = incomingRequestCount(state.friends);
  for (const id of Object.keys(state.dms)) count += state.unread[id] ?? 0;
  return count;
}

export function guildIsUnread(guild: Guild, unread: AppState["unread"]): boolean {
  return guild.channels.some((channel) => (unread[channel.id] ?? 0) > 0);
}

export function voiceGuildId(voice: { state: RoomConnectionState; guildId: string | null }): string | null {
  return voice.state === "idle" ? null : voice.guildId;
}

export function channelsOfKind(channels: readonly Channel[] | undefined, kind: ChannelKind): Channel[] {
  return channels ? channels.filter((channel) => channel.kind === kind) : [];
}

export function occupantsOf(voice: AppState["voice"], channelId: string): VoiceState[] {
  return Object.values(voice).filter((state) => state.channel_id === channelId);
}

/** The place of a row in the guild's whole channel list, which is the position a drop sends. */
export function dropTargetIndex(guild: Guild, dropChannelId: string): number {
  return guild.channels.findIndex((channel) => channel.id === dropChannelId);
}

export function shownGuildChannel(guild: Guild, storedChannelId: string | undefined): Channel | undefined {
  return (
    guild.channels.find((channel) => channel.id === storedChannelId) ??
    guild.channels.find((channel) => channel.kind === "text")
  );
}

export function byDisplayName(a: User, b: User): number {
  return RUSSIAN_COLLATION.compare(displayName(a), displayName(b));
}

export interface MemberGroups {
  online: User[];
  offline: User[];
}

export function memberGroups(guild: Guild, users: AppState["users"], online: AppState["online"]): MemberGroups {
  const known = Object.keys(guild.members)
    .map((id) => users[id])
    .filter((user): user is User => user !== undefined)
    .sort(byDisplayName);
  return {
    online: known.filter((user) => online[user.id]),
    offline: known.filter((user) => !online[user.id]),
  };
}

/** The small line under an online member's name, or null when there is none. */
export function memberStatusLine(user: User, voiceState: VoiceState | undefined): string | null {
  if (voiceState?.streaming) return "🔴 Стримит";
  if (voiceState && voiceState.channel_id !== null) return "🎧 В голосовом";
  return user.status ? user.status : null;
}

export type FriendsTab = "online" | "all" | "pending" | "add";

export interface FriendEntry {
  user: User;
  relation: FriendRelation;
}

export function friendsList(
  tab: Exclude<FriendsTab, "add">,
  friends: AppState["friends"],
  users: AppState["users"],
  online: AppState["online"],
): FriendEntry[] {
  const entries: FriendEntry[] = [];
  for (const [userId, relation] of Object.entries(friends)) {
    const wanted =
      tab === "pending" ? relation !== "friend" : tab === "all" ? relation === "friend" : relation === "friend" && !!online[userId];
    const user = users[userId];
    if (wanted && user) entries.push({ user, relation });
  }
  return entries.sort((a, b) => byDisplayName(a.user, b.user));
}

export const friendsCountTitle: Readonly<Record<Exclude<FriendsTab, "add">, string>> = {
  online: "В сети",
  all: "Все друзья",
  pending: "Заявки",
};

export const friendsEmptyText: Readonly<Record<Exclude<FriendsTab, "add">, string>> = {
  pending: "Заявок нет.",
  online: "Никого из друзей сейчас нет в сети.",
  all: "Друзей пока нет — добавь их по логину.",
};

/** Newest conversation first; equal times keep the map's order (the sort is stable). */
export function dmOrder(dms: AppState["dms"]): DmChannel[] {
  return Object.values(dms).sort((a, b) => b.last_at - a.last_at);
}

// ---- Actions -------------------------------------------------------------------------------

export function openChannel(channel: Channel): void {
  const { currentChannel, unread } = appStore.getState();
  appStore.setState({
    currentGuild: channel.guild_id,
    currentChannel: { ...currentChannel, [channel.guild_id]: channel.id },
    unread: withoutKey(unread, channel.id),
    replyTo: null,
    editing: null,
  });
}

export function openHome(): void {
  appStore.setState({ currentGuild: HOME });
}

export function openGuild(guildId: string): void {
  appStore.setState({ currentGuild: guildId });
}

export async function openDmWithUser(userId: string): Promise<void> {
  const existing = findDmWithUser(userId);
  if (existing) {
    selectDm(existing.id);
    return;
  }
  try {
    const dm = await apiRequest("POST", "/dms", { user_id: userId }, anyJson);
    if (!isDmChannel(dm)) throw new Error(DM_OPEN_ERROR_TEXT);
    appStore.setState({ dms: { ...appStore.getState().dms, [dm.id]: dm } });
    selectDm(dm.id);
  } catch (error) {
    showError(error);
  }
}

export async function sendFriendRequest(body: { username: string } | { user_id: string }): Promise<boolean> {
  const sent = await serverChange("POST", "/friends", body);
  if (sent) showToast("Заявка отправлена");
  return sent;
}

export async function acceptFriend(userId: string): Promise<void> {
  await serverChange("POST", "/friends/" + encodeURIComponent(userId) + "/accept");
}

/** Declines or withdraws a request, or ends a friendship. */
export async function removeFriend(userId: string): Promise<void> {
  await serverChange("DELETE", "/friends/" + encodeURIComponent(userId));
}

export async function removeFriendAfterConfirm(user: User | undefined, userId: string): Promise<void> {
  if (!window.confirm("Удалить " + displayName(user) + " из друзей?")) return;
  await removeFriend(userId);
}

export async function leaveGuild(guild: Guild): Promise<void> {
  if (!window.confirm("Выйти с сервера «" + isolatedName(guild.name) + "»?")) return;
  await serverChange("POST", "/guilds/" + encodeURIComponent(guild.id) + "/leave");
}

/** The add-friend search; a failure gives an empty list without a notice. */
export async function searchUsers(text: string): Promise<User[]> {
  const query = text.trim();
  if (query.length < 2) return [];
  try {
    const found = await apiRequest("GET", "/users/search?q=" + encodeURIComponent(query), undefined, Array.isArray);
    return found.filter(isUser);
  } catch {
    return [];
  }
}
