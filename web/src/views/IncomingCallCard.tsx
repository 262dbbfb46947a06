// The card of a call that rings the user, in the corner of the window over every screen. Its
// ringtone is chosen by the client core from the same calls, so card and sound agree.
import { Phone, PhoneOff, Video } from "lucide-react";
import { displayName, selectDm, type AppState } from "../core/appStore";
import { declineCall } from "../core/callActions";
import type { CallState } from "../core/types";
import { joinDmCall } from "../voice/voiceRoom";
import { useAppStore, useVoiceStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";

/**
 * The first call, in the order of `calls`, that rings the user who is not yet in it and is not
 * the call the user is already in.
 */
export function ringingCall(state: Pick<AppState, "me" | "calls">, currentCall: string | null): CallState | undefined {
  const me = state.me;
  if (!me) return undefined;
  return Object.values(state.calls).find(
    (call) => call.ringing.includes(me.id) && !call.participants.includes(me.id) && call.dm_id !== currentCall,
  );
}

function answer(dmId: string, camera: boolean): void {
  selectDm(dmId);
  void joinDmCall(dmId, camera);
}

export function IncomingCallCard() {
  const currentCall = useVoiceStore((s) => (s.state !== "idle" ? s.dmId : null));
  const call = useAppStore((s) => ringingCall(s, currentCall));
  const caller = useAppStore((s) => {
    if (!call) return undefined;
    const partnerId = s.dms[call.dm_id]?.user_id;
    return s.users[call.caller] ?? (partnerId !== undefined ? s.users[partnerId] : undefined);
  });
  if (!call) return null;
  const dmId = call.dm_id;
  return (
    <div className="incoming-call">
      <div className="ic-avatar">
        <Avatar user={caller} size={64} />
      </div>
      <b className="ic-name">
        <bdi>{displayName(caller)}</bdi>
      </b>
      <div className="muted small">Входящий звонок…</div>
      <div className="ic-actions">
        <button className="ic-btn decline" title="Отклонить" onClick={() => declineCall(dmId)}>
          <PhoneOff size={20} />
        </button>
        <button className="ic-btn video" title="Ответить с видео" onClick={() => answer(dmId, true)}>
          <Video size={20} />
        </button>
        <button className="ic-btn accept" title="Ответить" onClick={() => answer(dmId, false)}>
          <Phone size={20} />
        </button>
      </div>
    </div>
  );
}
