// The presence shown for a user, and its labels.
import { appStore, type AppState } from "./appStore";
import type { UserStatus } from "./types";

export const statusLabels: Readonly<Record<UserStatus, string>> = {
  online: "В сети",
  idle: "Не активен",
  dnd: "Не беспокоить",
  invisible: "Невидимка",
  offline: "Не в сети",
};

export function displayStatusIn(
  state: Pick<AppState, "me" | "myStatus" | "statuses" | "online">,
  userId: string | null | undefined,
): UserStatus {
  if (!userId) return "offline";
  if (state.me && userId === state.me.id) {
    // The automatic idle comes back from the server as the own entry of `statuses`.
    if (state.myStatus === "online") return state.statuses[userId] === "idle" ? "idle" : "online";
    return state.myStatus;
  }
  if (!state.online[userId]) return "offline";
  return state.statuses[userId] ?? "online";
}

export function displayStatus(userId?: string | null): UserStatus {
  return displayStatusIn(appStore.getState(), userId);
}
