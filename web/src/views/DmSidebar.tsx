// The home view's column: friends and the direct conversations, newest first.
import { useMemo } from "react";
import { Users } from "lucide-react";
import { displayName, openUserMenu, selectDm } from "../core/appStore";
import { dmOrder, incomingRequestCount } from "../core/navigation";
import { useAppStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { UserPanel } from "../components/UserPanel";
import { VoicePanel } from "../components/VoicePanel";

export function DmSidebar() {
  const dms = useAppStore((state) => state.dms);
  const currentDm = useAppStore((state) => state.currentDm);
  const users = useAppStore((state) => state.users);
  const unread = useAppStore((state) => state.unread);
  const incoming = useAppStore((state) => incomingRequestCount(state.friends));
  const ordered = useMemo(() => dmOrder(dms), [dms]);

  return (
    <aside className="sidebar">
      <div className="guild-header">
        <div className="home-title">Личные сообщения</div>
      </div>
      <div className="channels">
        <div className={"ch-row" + (currentDm === null ? " active" : "")} onClick={() => selectDm(null)}>
          <Users size={18} className="ch-icon" />
          <span className="ch-name">Друзья</span>
          {incoming > 0 && <span className="badge">{incoming}</span>}
        </div>
        <div className="ch-group-head">
          <button type="button">Переписки</button>
        </div>
        {ordered.length === 0 && <div className="muted small dm-empty">Пока пусто. Напиши другу из списка друзей.</div>}
        {ordered.map((dm) => {
          const partner = users[dm.user_id];
          const count = unread[dm.id] ?? 0;
          const active = dm.id === currentDm;
          return (
            <div
              key={dm.id}
              className={"ch-row dm-row" + (active ? " active" : "") + (count > 0 ? " unread" : "")}
              onClick={() => selectDm(dm.id)}
              onContextMenu={(event) => openUserMenu(event, dm.user_id)}
            >
              <Avatar user={partner} size={30} status />
              <span className="ch-name">{displayName(partner)}</span>
              {count > 0 && !active && <span className="badge">{count}</span>}
            </div>
          );
        })}
      </div>
      <VoicePanel />
      <UserPanel />
    </aside>
  );
}
