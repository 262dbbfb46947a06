import type { Service } from "../service.ts";
import { clearVoiceState } from "../voiceStates.ts";
import { handleClientFrame } from "./clientFrames.ts";
import type { HubEvents } from "./hub.ts";
import { announcePresence, readyPayload } from "./presence.ts";

/** What the gateway does when people come and go. */
export function sessionEvents(svc: () => Service): HubEvents {
  return {
    onFirstConnect(userId) {
      const account = svc().store.data.accounts[userId];
      // Idle is set by the client's own timer; a fresh connection starts active again.
      if (account?.presence === "idle") {
        account.presence = "online";
        svc().store.changed();
      }
    },
    readyFor: (userId) => readyPayload(svc(), userId),
    afterFirstReady(userId) {
      announcePresence(svc(), userId);
    },
    onLastDisconnect(userId) {
      // A client in a voice room reports it again after its next ready message.
      clearVoiceState(svc(), userId);
      announcePresence(svc(), userId);
    },
    onClientFrame: (userId, type, data) => handleClientFrame(svc(), userId, type, data),
  };
}
