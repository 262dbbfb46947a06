import type { CallState } from "./records.ts";
import type { Service } from "./service.ts";
import type { DmData } from "./state.ts";

function publish(svc: Service, dm: DmData, call: CallState): void {
  svc.hub.send(dm.users, "call_state", call);
}

/**
 * A call lasts while two people can still meet in it: at least one participant and someone
 * else either in it or being rung. Otherwise it ends for everyone.
 */
function settle(svc: Service, dm: DmData, call: CallState): void {
  if (call.participants.length === 0 || (call.participants.length < 2 && call.ringing.length === 0)) {
    call.ended = true;
    svc.store.live.calls.delete(dm.id);
  }
  publish(svc, dm, call);
}

/** Starts the call of a conversation, or joins it when one is under way. */
export function joinCall(svc: Service, dm: DmData, userId: string): CallState {
  let call = svc.store.live.calls.get(dm.id);
  if (!call) {
    call = {
      dm_id: dm.id,
      caller: userId,
      participants: [userId],
      ringing: dm.users.filter((id) => id !== userId),
      ended: false,
    };
    svc.store.live.calls.set(dm.id, call);
  } else {
    if (!call.participants.includes(userId)) call.participants.push(userId);
    call.ringing = call.ringing.filter((id) => id !== userId);
  }
  publish(svc, dm, call);
  return call;
}

export function leaveCall(svc: Service, dm: DmData, userId: string): void {
  const call = svc.store.live.calls.get(dm.id);
  if (!call || (!call.participants.includes(userId) && !call.ringing.includes(userId))) return;
  call.participants = call.participants.filter((id) => id !== userId);
  call.ringing = call.ringing.filter((id) => id !== userId);
  settle(svc, dm, call);
}

export function declineCall(svc: Service, dm: DmData, userId: string): void {
  const call = svc.store.live.calls.get(dm.id);
  if (!call || !call.ringing.includes(userId)) return;
  call.ringing = call.ringing.filter((id) => id !== userId);
  settle(svc, dm, call);
}
