// The own voice state as the gateway's `voice` message tells it to the service.
import { gatewaySend } from "../core/gatewayClient";
import { voiceStore } from "./voiceStore";

/** In a call, and when idle, the message names no channel: calls reach the service by their own paths. */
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
