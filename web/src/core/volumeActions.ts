// How loud each user sounds to this listener: the voice, what the user streams, and a mute for
// this listener only. Stored in the settings and applied to the running room at once.
import { settingsStore } from "./settingsModule";
import { voiceLink } from "./voiceLink";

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
