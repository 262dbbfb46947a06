// One friend or request, with its actions.
import { Check, MessageSquare, X } from "lucide-react";
import { displayName, openUserMenu } from "../core/appStore";
import { acceptFriend, openDmWithUser, removeFriend } from "../core/navigation";
import type { FriendRelation, User } from "../core/types";
import { Avatar } from "./Avatar";
import { loginLabel } from "../core/shownValues";

function relationLine(user: User, relation: FriendRelation, online: boolean): string {
  if (relation === "incoming") return "Хочет добавить тебя в друзья";
  if (relation === "outgoing") return "Заявка отправлена";
  return user.status ? user.status : online ? "В сети" : "Не в сети";
}

export function FriendRow({ user, relation, online }: { user: User; relation: FriendRelation; online: boolean }) {
  return (
    <div
      className="friend-row"
      onClick={() => {
        if (relation === "friend") void openDmWithUser(user.id);
      }}
      onContextMenu={(event) => openUserMenu(event, user.id)}
    >
      <Avatar user={user} size={38} status />
      <div className="grow">
        <div className="friend-name">
          <bdi>{displayName(user)}</bdi> <span className="muted">{loginLabel(user)}</span>
        </div>
        <div className="muted small">{relationLine(user, relation, online)}</div>
      </div>
      <div className="friend-actions" onClick={(event) => event.stopPropagation()}>
        {relation === "friend" && (
          <button className="round-btn" title="Написать" onClick={() => void openDmWithUser(user.id)}>
            <MessageSquare size={18} />
          </button>
        )}
        {relation === "incoming" && (
          <button className="round-btn ok" title="Принять" onClick={() => void acceptFriend(user.id)}>
            <Check size={18} />
          </button>
        )}
        {relation !== "friend" && (
          <button
            className="round-btn bad"
            title={relation === "incoming" ? "Отклонить" : "Отменить"}
            onClick={() => void removeFriend(user.id)}
          >
            <X size={18} />
          </button>
        )}
      </div>
    </div>
  );
}
