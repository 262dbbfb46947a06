// The user's own profile on the server: its texts and colours one field at a time, the avatar and
// the password. The saved values come back as the gateway's update of the own user.
import { showToast } from "./appStore";
import { serverChange, uploadShowingError } from "./serverChange";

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
  if (await serverChange("PATCH", "/me", change)) showToast("Сохранено");
}

/** An oversized picture is refused here, before a byte of it is sent. */
export async function changeAvatar(file: File): Promise<void> {
  if (file.size > AVATAR_MAX_BYTES) {
    showToast("Аватар до 8 МБ", "error");
    return;
  }
  const uploaded = await uploadShowingError(file);
  if (uploaded) await saveProfile({ avatar: uploaded.url });
}

/** True when the server took the new password; on a refusal its own text is shown. */
export async function changePassword(oldPassword: string, newPassword: string): Promise<boolean> {
  const changed = await serverChange("POST", "/me/password", { old: oldPassword, new: newPassword });
  if (changed) showToast("Пароль изменён");
  return changed;
}
