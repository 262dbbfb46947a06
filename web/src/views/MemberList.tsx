// The members of the current guild, online first, by name.
import { useMemo } from "react";
import { Crown, Shield } from "lucide-react";
import { appStore, displayName, openUserMenu } from "../core/appStore";
import { memberGroups, memberStatusLine } from "../core/navigation";
import type { User } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { hexColour } from "../core/shownValues";

export function MemberList() {
  const guild = useAppStore((state) => (state.currentGuild ? state.guilds[state.currentGuild] : undefined));
  const users = useAppStore((state) => state.users);
  const online = useAppStore((state) => state.online);
  const voice = useAppStore((state) => state.voice);
  const groups = useMemo(() => (guild ? memberGroups(guild, users, online) : null), [guild, users, online]);
  if (!guild || !groups) return null;

  const row = (user: User, isOnline: boolean) => {
    const role = guild.members[user.id];
    const line = isOnline ? memberStatusLine(user, voice[user.id]) : null;
    return (
      <div
        key={user.id}
        className={"member" + (isOnline ? "" : " offline")}
        onClick={() => appStore.setState({ modal: { kind: "profile", userId: user.id } })}
        onContextMenu={(event) => openUserMenu(event, user.id)}
      >
        <Avatar user={user} size={34} status />
        <div className="member-names">
          <div className="member-name" style={isOnline ? { color: hexColour(user.color) } : undefined}>
            <span>{displayName(user)}</span>
            {role === "owner" && <Crown size={14} className="crown" />}
            {role === "admin" && <Shield size={14} className="shield" />}
          </div>
          {line !== null && <div className="member-status">{line}</div>}
        </div>
      </div>
    );
  };

  return (
    <aside className="members">
      <div className="members-title">{"В сети — " + groups.online.length}</div>
      {groups.online.map((user) => row(user, true))}
      {groups.offline.length > 0 && <div className="members-title">{"Не в сети — " + groups.offline.length}</div>}
      {groups.offline.map((user) => row(user, false))}
    </aside>
  );
}
