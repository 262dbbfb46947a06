// The automatic idle status, the ringtone choice and the end of direct calls.
import { appStore, displayName, showToast } from "./appStore";
import { gatewaySend } from "./gatewaySocket";
import type { CallState, UserStatus } from "./types";
import { setRingtone, type RingtoneKind } from "../sound/interfaceSounds";
import { onRoomChange, voiceLink } from "./voiceLink";

export const IDLE_CHECK_MS = 30000;
export const IDLE_AFTER_MS = 600000;
const ACTIVITY_EVENTS = ["mousemove", "keydown", "mousedown", "wheel", "focus"] as const;

/** True while the idle status was set by the timer rather than chosen by the user. */
let autoIdle = false;
let lastActivity = Date.now();
/**
 * Calls that had the user and someone else in them at some point: their end is no "no answer".
 * An id is forgotten when a new call of that conversation begins, not when its entry leaves
 * `calls`: the ending call_state removes the entry before handleCallState reads the set.
 */
const answeredCalls = new Set<string>();

export function noteActivity(): void {
  lastActivity = Date.now();
  if (autoIdle && appStore.getState().myStatus === "online") {
    autoIdle = false;
    gatewaySend("presence", { status: "online" });
  }
}

export function checkAutoIdle(): void {
  const { status, myStatus } = appStore.getState();
  if (status !== "ready" || myStatus !== "online" || autoIdle) return;
  // Someone talking in a room is present even without touching mouse or keyboard.
  if (voiceLink().getState().selfSpeaking) lastActivity = Date.now();
  if (Date.now() - lastActivity > IDLE_AFTER_MS) {
    autoIdle = true;
    gatewaySend("presence", { status: "idle" });
  }
}

export function setMyStatus(status: UserStatus): void {
  autoIdle = false;
  appStore.setState({ myStatus: status });
  gatewaySend("presence", { status });
}

export function updateRinging(): void {
  const { me, calls, myStatus } = appStore.getState();
  if (!me) {
    setRingtone(null);
    return;
  }
  const { dmId } = voiceLink().getState();
  let choice: RingtoneKind | null = null;
  for (const call of Object.values(calls)) {
    const participates = call.participants.includes(me.id);
    if (call.ringing.includes(me.id) && !participates) {
      if (myStatus !== "dnd") choice = "incoming";
    } else if (participates && call.ringing.length > 0 && call.dm_id === dmId && choice !== "incoming") {
      choice = "outgoing";
    }
  }
  setRingtone(choice);
}

/**
 * Ends the own part in a call that is over. `unreadableIds`: some ids of the call's lists could
 * not be read, so someone may still be in it or rung; the call then ends only when it says so.
 */
export function handleCallState(call: CallState, unreadableIds = false): void {
  updateRinging();
  const { me, dms, users } = appStore.getState();
  const voice = voiceLink().getState();
  if (!me || voice.dmId !== call.dm_id || voice.state === "idle") return;
  const goesOn =
    !call.ended && (call.participants.some((id) => id !== me.id) || call.ringing.length > 0 || unreadableIds);
  if (goesOn) return;
  if (call.caller === me.id && !answeredCalls.has(call.dm_id)) {
    const partner = dms[call.dm_id] ? users[dms[call.dm_id].user_id] : undefined;
    showToast(displayName(partner) + " не ответил(а)");
  }
  answeredCalls.delete(call.dm_id);
  void voiceLink().leaveVoice();
}

// Runs inside the call_state merge, before handleCallState, so an answered call is known as such
// by the time it ends.
appStore.subscribe((next, previous) => {
  if (next.calls === previous.calls || !next.me) return;
  const myId = next.me.id;
  for (const call of Object.values(next.calls)) {
    if (!(call.dm_id in previous.calls)) answeredCalls.delete(call.dm_id);
    if (call.participants.includes(myId) && call.participants.some((id) => id !== myId)) {
      answeredCalls.add(call.dm_id);
    }
  }
});

onRoomChange((next, previous) => {
  if (next.dmId !== previous.dmId || next.state !== previous.state) updateRinging();
});

if (typeof window !== "undefined") {
  for (const type of ACTIVITY_EVENTS) window.addEventListener(type, noteActivity, { passive: true });
  setInterval(checkAutoIdle, IDLE_CHECK_MS);
}
