// Tables and rules of the dialogs: which tabs a dialog offers, who may change or remove whom in a
// guild, the member search, the invitation texts and the code taken from a pasted invitation.
import { appStore, displayName, type SettingsTab } from "./appStore";
import type { Guild, GuildRole, User } from "./types";
import { userMatches } from "./userMatch";
import { isolatedName, shownName } from "./shownValues";

export function closeModal(): void {
  appStore.setState({ modal: null });
}

// ---- Tabs ----------------------------------------------------------------------------------

export type GuildSettingsTab = "overview" | "channels" | "members" | "invites" | "delete";

export interface TabEntry<T extends string> {
  id: T;
  label: string;
}

export const guildSettingsTabs: readonly TabEntry<Exclude<GuildSettingsTab, "delete">>[] = [
  { id: "overview", label: "Обзор" },
  { id: "channels", label: "Каналы" },
  { id: "members", label: "Участники" },
  { id: "invites", label: "Приглашения" },
];

export const GUILD_DELETE_TAB: TabEntry<"delete"> = { id: "delete", label: "Удалить сервер" };

export const settingsTabs: readonly TabEntry<SettingsTab>[] = [
  { id: "profile", label: "Мой профиль" },
  { id: "voice", label: "Голос и видео" },
  { id: "look", label: "Оформление" },
  { id: "sounds", label: "Звуки" },
  { id: "app", label: "Приложение" },
];

export const DEFAULT_SETTINGS_TAB: SettingsTab = "voice";

export function isGuildOwner(guild: Guild, meId: string | undefined): boolean {
  return meId !== undefined && guild.owner_id === meId;
}

/** Whether the tab may be shown: the deletion belongs to the owner alone, the rest to anyone. */
export function guildTabShown(tab: GuildSettingsTab, guild: Guild, meId: string | undefined): boolean {
  return tab !== "delete" || isGuildOwner(guild, meId);
}

// ---- Members -------------------------------------------------------------------------------

/** The role select: only the owner sees it, and never on the owner's row. */
export function canChangeRole(myRole: GuildRole | undefined, rowRole: GuildRole): boolean {
  return myRole === "owner" && rowRole !== "owner";
}

/** The remove button: never on one's own row or the owner's; an admin removes plain members only. */
export function canRemoveMember(
  meId: string | undefined,
  myRole: GuildRole | undefined,
  rowId: string,
  rowRole: GuildRole,
): boolean {
  if (meId === undefined || rowId === meId || rowRole === "owner") return false;
  return myRole === "owner" || (myRole === "admin" && rowRole === "member");
}

export interface MemberRow {
  id: string;
  role: GuildRole;
  user: User | undefined;
  name: string;
}

export function memberMatches(row: MemberRow, search: string): boolean {
  return search === "" || userMatches(row.name, row.user?.username, search, "anywhere");
}

/** The guild's members in the order of its member map, those passing the search. */
export function memberRows(guild: Guild, users: Readonly<Record<string, User>>, search: string): MemberRow[] {
  return Object.entries(guild.members)
    .map(([id, role]) => ({ id, role, user: users[id], name: displayName(users[id]) }))
    .filter((row) => memberMatches(row, search));
}

// ---- Deletion and names --------------------------------------------------------------------

export const GUILD_NAME_MAX_CHARS = 48;

/** The deletion is confirmed only by the name exactly as it is: same case, nothing trimmed. */
export function deletionConfirmed(typed: string, guildName: string): boolean {
  return typed === guildName;
}

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

/** The first character of a guild name in upper case, shown where the guild has no icon. */
export function guildLetter(name: string): string {
  return (Array.from(shownName(name))[0] ?? "").toUpperCase();
}

// ---- Invitations ---------------------------------------------------------------------------

/** The code of a pasted invitation: the part after its last "/", of the trimmed text. */
export function inviteCodeFromText(text: string): string {
  const pieces = text.trim().split("/");
  return pieces[pieces.length - 1] ?? "";
}

export type InvitationStyle = "dialog" | "settings";

export function invitationText(style: InvitationStyle, guildName: string, serverAddress: string, code: string): string {
  const name = isolatedName(guildName);
  const first = style === "dialog" ? "Залетай в «" + name + "»!" : "Залетай ко мне на сервер «" + name + "» в Вельморе!";
  return [first, "Скачать: " + serverAddress, "Код приглашения: " + code].join("\n");
}
