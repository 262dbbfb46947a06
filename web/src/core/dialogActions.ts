// What the dialogs change on the server: channels and guilds, members, invitations, signing out.
// Each change is one REST call whose visible effect comes back over the gateway; a failure
// becomes the error notice and the dialog keeps its input. Names and texts go out as typed,
// untrimmed.
import { apiRequest, serverBaseUrl } from "./serverApi";
import { showToast } from "./appStore";
import { logout } from "./gatewayClient";
import { serverChange, uploadShowingError } from "./serverChange";
import { copyText } from "./contextMenus";
import { invitationText, inviteCodeFromText, type InvitationStyle } from "./dialogs";
import type { ChannelKind, Guild } from "./types";

const part = encodeURIComponent;

export function createChannel(guildId: string, name: string, kind: ChannelKind): Promise<boolean> {
  return serverChange("POST", "/guilds/" + part(guildId) + "/channels", { name, kind });
}

export function createGuild(name: string): Promise<boolean> {
  return serverChange("POST", "/guilds", { name });
}

/** Joins by a code or by a pasted invitation whose last piece is the code. */
export function joinGuild(text: string): Promise<boolean> {
  return serverChange("POST", "/invites/" + part(inviteCodeFromText(text)));
}

export async function changeGuildIcon(guildId: string, file: File): Promise<void> {
  const uploaded = await uploadShowingError(file);
  if (uploaded) await serverChange("PATCH", "/guilds/" + part(guildId), { icon: uploaded.url });
}

export async function removeGuildIcon(guildId: string): Promise<void> {
  await serverChange("PATCH", "/guilds/" + part(guildId), { icon: null });
}

export async function renameGuild(guildId: string, name: string): Promise<void> {
  if (await serverChange("PATCH", "/guilds/" + part(guildId), { name })) showToast("Сохранено");
}

export async function setMemberRole(guildId: string, userId: string, role: "member" | "admin"): Promise<void> {
  await serverChange("PATCH", "/guilds/" + part(guildId) + "/members/" + part(userId), { role });
}

export async function removeMemberAfterConfirm(guildId: string, userId: string, name: string): Promise<void> {
  if (!window.confirm("Выгнать " + name + " с сервера?")) return;
  await serverChange("DELETE", "/guilds/" + part(guildId) + "/members/" + part(userId));
}

export async function resetInviteAfterConfirm(guildId: string): Promise<void> {
  if (!window.confirm("Создать новый код? Старый сразу перестанет работать.")) return;
  await serverChange("POST", "/guilds/" + part(guildId) + "/invite/reset");
}

export function deleteGuild(guildId: string): Promise<boolean> {
  return serverChange("DELETE", "/guilds/" + part(guildId));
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

// ---- Desktop notifications -----------------------------------------------------------------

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
