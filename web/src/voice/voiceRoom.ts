// The user's one media room: its store, leaving it, and reporting the own voice state to the
// gateway. Joining and the media itself build on this module.
import { apiRequest } from "../core/serverApi";
import { gatewaySend } from "../core/gatewayClient";
import { playSound } from "../sound/interfaceSounds";
import { voiceStore } from "./voiceStore";

export { voiceStore } from "./voiceStore";
export type { VoiceRoomState, VoicePeer, RoomConnectionState, ConnectionQuality } from "./voiceStore";

/** Advances on every join and every leave; a join that finds it moved on abandons itself. */
let joinGeneration = 0;

export function currentJoinGeneration(): number {
  return joinGeneration;
}

export function sendVoiceState(): void {
  const { state, dmId, channelId, muted, deafened, camera, screen } = voiceStore.getState();
  gatewaySend("voice", {
    channel_id: state === "idle" || dmId !== null ? null : channelId,
    muted: muted || deafened,
    deafened,
    video: camera,
    streaming: screen,
  });
}

function leaveRoom(): void {
  const { dmId } = voiceStore.getState();
  if (dmId !== null) {
    apiRequest("POST", "/dms/" + dmId + "/call/leave").catch(() => {});
  }
  voiceStore.setState({
    channelId: null,
    guildId: null,
    dmId: null,
    state: "idle",
    camera: false,
    screen: false,
    selfSpeaking: false,
    peers: {},
    localCamera: null,
    localScreen: null,
    focus: null,
    level: -100,
  });
  sendVoiceState();
}

export async function leaveVoice(silent = false): Promise<void> {
  if (voiceStore.getState().state === "idle") return;
  joinGeneration += 1;
  if (!silent) playSound("leave");
  leaveRoom();
}
