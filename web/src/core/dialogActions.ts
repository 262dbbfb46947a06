// What the dialogs change on the server. Each change is one REST call whose visible effect comes
// back over the gateway; a failure becomes the error notice and the dialog keeps its input.
// Names and texts go out as typed, untrimmed.
import { apiRequest, serverBaseUrl, uploadFile } from "./serverApi";
import { showToast } from "./appStore";
import { logout, showError } from "./gatewayClient";
import { settingsStore } from "./settingsModule";
import { copyText } from "./contextMenus";
import { invitationText, inviteCodeFromText, type InvitationStyle } from "./dialogs";
import type { Channel, ChannelKind, Guild } from "./types";
import { voiceLink } from "./voiceLink";

const part = encodeURIComponent;

/** Runs one call; true when it succeeded, false after showing its error. */
async function attempt(call: () => Promise<unknown>): Promise<boolean> {
  try {
    await call();
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}

export function createChannel(guildId: string, name: string, kind: ChannelKind): Promise<boolean> {
  return attempt(() => apiRequest("POST", "/guilds/" + part(guildId) + "/channels", { name, kind }));
}

export function createGuild(name: string): Promise<boolean> {
  return attempt(() => apiRequest("POST", "/guilds", { name }));
}

/** Joins by a code or by a pasted invitation whose last piece is the code. */
export function joinGuild(text: string): Promise<boolean> {
  return attempt(() => apiRequest("POST", "/invites/" + part(inviteCodeFromText(text))));
}

export async function changeGuildIcon(guildId: string, file: File): Promise<void> {
  await attempt(async () => {
    const uploaded = await uploadFile(file);
    await apiRequest("PATCH", "/guilds/" + part(guildId), { icon: uploaded.url });
  });
}

export async function removeGuildIcon(guildId: string): Promise<void> {
  await attempt(() => apiRequest("PATCH", "/guilds/" + part(guildId), { icon: null }));
}

export async function renameGuild(guildId: string, name: string): Promise<void> {
  if (await attempt(() => apiRequest("PATCH", "/guilds/" + part(guildId), { name }))) showToast("Сохранено");
}

export async function renameChannelTo(channelId: string, name: string): Promise<void> {
  await attempt(() => apiRequest("PATCH", "/channels/" + part(channelId), { name }));
}

export async function deleteChannelAfterConfirm(channel: Channel): Promise<void> {
  if (!window.confirm("Удалить канал «" + channel.name + "»? Все сообщения в нём пропадут.")) return;
  await attempt(() => apiRequest("DELETE", "/channels/" + part(channel.id)));
}

export async function setMemberRole(guildId: string, userId: string, role: "member" | "admin"): Promise<void> {
  await attempt(() => apiRequest("PATCH", "/guilds/" + part(guildId) + "/members/" + part(userId), { role }));
}

export async function removeMemberAfterConfirm(guildId: string, userId: string, name: string): Promise<void> {
  if (!window.confirm("Выгнать " + name + " с сервера?")) return;
  await attempt(() => apiRequest("DELETE", "/guilds/" + part(guildId) + "/members/" + part(userId)));
}

export async function resetInviteAfterConfirm(guildId: string): Promise<void> {
  if (!window.confirm("Создать новый код? Старый сразу перестанет работать.")) return;
  await attempt(() => apiRequest("POST", "/guilds/" + part(guildId) + "/invite/reset"));
}

export function deleteGuild(guildId: string): Promise<boolean> {
  return attempt(() => apiRequest("DELETE", "/guilds/" + part(guildId)));
}

/** The server forgets the session if it can; the page signs out either way. */
export async function signOut(): Promise<void> {
  try {
    await apiRequest("POST", "/auth/logout");
  } catch {
    // A server that cannot be reached must not keep the user signed in here.
  }
  logout();
}

// ---- Clipboard -----------------------------------------------------------------------------

/** The notice follows only a write that went through; a refused write shows nothing. */
async function copyWithNotice(text: string, notice: string): Promise<void> {
  if (await copyText(text)) showToast(notice);
}

export function copyInviteCode(code: string): Promise<void> {
  return copyWithNotice(code, "Код скопирован");
}

export function copyInvitation(style: InvitationStyle, guild: Guild): Promise<void> {
  const text = invitationText(style, guild.name, serverBaseUrl(), guild.invite_code);
  return copyWithNotice(
    text,
    style === "dialog" ? "Приглашение с адресом сервера скопировано" : "Приглашение со ссылкой скопировано",
  );
}

// ---- A user's sound for me -----------------------------------------------------------------

export function setUserVolume(userId: string, volume: number): void {
  const { userVolumes, set } = settingsStore.getState();
  set({ userVolumes: { ...userVolumes, [userId]: volume } });
  void voiceLink().applyLiveSettings("volumes");
}

/** The volume of what a user streams, apart from the user's voice. */
export function setStreamVolume(userId: string, volume: number): void {
  const { streamVolumes, set } = settingsStore.getState();
  set({ streamVolumes: { ...streamVolumes, [userId]: volume } });
  void voiceLink().applyLiveSettings("volumes");
}

export function setLocalMute(userId: string, muted: boolean): void {
  const { localMutes, set } = settingsStore.getState();
  const next = { ...localMutes };
  if (muted) next[userId] = true;
  else delete next[userId];
  set({ localMutes: next });
  void voiceLink().applyLiveSettings("volumes");
}

// ---- The own profile -----------------------------------------------------------------------

/** The largest picture taken as an avatar; the server would refuse more anyway, after the upload. */
export const AVATAR_MAX_BYTES = 8 * 1024 * 1024;

export type ProfileChange =
  | { display_name: string }
  | { status: string }
  | { about: string }
  | { color: string }
  | { banner: string }
  | { avatar: string | null };

export async function saveProfile(change: ProfileChange): Promise<void> {
  if (await attempt(() => apiRequest("PATCH", "/me", change))) showToast("Сохранено");
}

/** An oversized picture is refused here, before a byte of it is sent. */
export async function changeAvatar(file: File): Promise<void> {
  if (file.size > AVATAR_MAX_BYTES) {
    showToast("Аватар до 8 МБ", "error");
    return;
  }
  const saved = await attempt(async () => {
    const uploaded = await uploadFile(file);
    await apiRequest("PATCH", "/me", { avatar: uploaded.url });
  });
  if (saved) showToast("Сохранено");
}

/** True when the server took the new password; on a refusal its own text is shown. */
export async function changePassword(oldPassword: string, newPassword: string): Promise<boolean> {
  const changed = await attempt(() => apiRequest("POST", "/me/password", { old: oldPassword, new: newPassword }));
  if (changed) showToast("Пароль изменён");
  return changed;
}

/** Asks for the desktop's notifications and says how it went. */
export async function enableDesktopNotifications(): Promise<void> {
  if (typeof Notification === "undefined") {
    showToast("Уведомления не поддерживаются", "error");
    return;
  }
  let answer: NotificationPermission = "default";
  try {
    answer = await Notification.requestPermission();
  } catch {
    // A refusal that throws is a refusal all the same.
  }
  showToast(answer === "granted" ? "Уведомления включены" : "Уведомления запрещены");
}
