// One conversation: its header, the call area of a direct conversation, the messages and the
// composer.
import { Hash, Phone, Video } from "lucide-react";
import type { ChatTarget } from "../core/chatActions";
import { joinDmCall } from "../voice/voiceRoom";
import { useAppStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { MembersToggle } from "../components/MembersToggle";
import { Composer } from "./Composer";
import { DmCallStage } from "./DmCallStage";
import { MessageList } from "./MessageList";

export function ChatView({ target }: { target: ChatTarget }) {
  const partner = useAppStore((state) => (target.userId ? state.users[target.userId] : undefined));
  const online = useAppStore((state) => (target.userId ? state.online[target.userId] === true : false));
  const dm = target.kind === "dm";

  return (
    <section className="chat">
      <div className="main-header">
        {dm ? <Avatar user={partner} size={26} status /> : <Hash size={20} />}
        <h3>{target.name}</h3>
        {dm && <span className="muted small">{online ? "в сети" : "не в сети"}</span>}
        <div className="spacer" />
        {dm ? (
          <>
            <button type="button" className="icon-btn" title="Голосовой звонок" onClick={() => void joinDmCall(target.id)}>
              <Phone size={20} />
            </button>
            <button type="button" className="icon-btn" title="Видеозвонок" onClick={() => void joinDmCall(target.id, true)}>
              <Video size={20} />
            </button>
          </>
        ) : (
          <MembersToggle />
        )}
      </div>
      {dm && target.userId && <DmCallStage dmId={target.id} partnerId={target.userId} />}
      <MessageList target={target} />
      <Composer target={target} />
    </section>
  );
}
