// The desktop's native screen share: the host joins the user's room under the user's stream
// identity and publishes the captured source; the page starts it, stops it and follows its end.
import { showToast } from "../core/appStore";
import { dmCallPath } from "../core/callActions";
import { apiRequest } from "../core/serverApi";
import { settingsStore } from "../core/settingsModule";
import { invokeShareStart, invokeShareStop, onShareEnded } from "../desktop/desktopBridge";
import { playSound } from "../sound/interfaceSounds";
import { activeRoom } from "./activeRoom";
import { isRoomToken } from "./roomToken";
import { nativeSharePresets } from "./sharePresets";
import { sendVoiceState } from "./voiceStateMessage";
import { voiceStore } from "./voiceStore";

export const SHARE_FAILED_TEXT = "Не удалось начать демонстрацию";
/** What the stream button says while the host starts a native share. */
export const SHARE_STARTING_TEXT = "Демонстрация запускается…";

/** Starts the host's share of a capture source under the user's stream identity. */
export async function startNativeShare(source: string, audio: boolean): Promise<void> {
  const { channelId, dmId, shareStarting } = voiceStore.getState();
  const room = activeRoom();
  if (!room || (channelId === null && dmId === null) || shareStarting) return;
  voiceStore.setState({ picker: false, shareStarting: true });
  const preset = nativeSharePresets[settingsStore.getState().screenQuality] ?? nativeSharePresets["1080p30"];
  try {
    const token =
      dmId !== null
        ? await apiRequest("POST", dmCallPath(dmId), { screen: true })
        : await apiRequest("POST", "/voice/token", { channel_id: channelId, screen: true });
    if (!isRoomToken(token)) throw new Error("the token answer lacks its url or token");
    await invokeShareStart({ url: token.url, token: token.token, source, fps: preset.fps, bitrate: preset.bitrate, audio });
    // The user left the room while the share started: it must not stream into a room left behind.
    if (activeRoom() !== room) {
      await invokeShareStop().catch(() => {});
      return;
    }
    voiceStore.setState({ screen: true, nativeShare: true });
    playSound("streamStart");
    sendVoiceState();
  } catch (err) {
    console.warn("the native share could not be started", err);
    showToast(typeof err === "string" ? err : SHARE_FAILED_TEXT, "error");
  } finally {
    voiceStore.setState({ shareStarting: false });
  }
}

/** Stops the native share; `nativeShare` is cleared first so the host's ending event finds nothing. */
export async function stopNativeShare(silent = false): Promise<void> {
  if (!voiceStore.getState().nativeShare) return;
  voiceStore.setState({ screen: false, nativeShare: false });
  await invokeShareStop().catch(() => {});
  if (!silent) playSound("streamStop");
  sendVoiceState();
}

/**
 * Follows the end of the native share for the life of the page. A stop asked for here clears
 * `nativeShare` before the host's event arrives, so that event finds nothing left to do.
 */
export function listenShareEnded(): void {
  void onShareEnded((brokeOff) => {
    if (!voiceStore.getState().nativeShare) return;
    voiceStore.setState({ screen: false, nativeShare: false });
    playSound("streamStop");
    sendVoiceState();
    if (brokeOff !== null) showToast(brokeOff, "error");
  });
}
