// A user's card: banner, picture, names, status, about; for others their volume for me, a message
// and the friendship; for oneself the way to the profile editor.
import { Check, MessageSquare, UserPlus } from "lucide-react";
import { appStore, displayName } from "../core/appStore";
import { setLocalMute, setUserVolume } from "../core/volumeActions";
import { closeModal } from "../core/dialogs";
import { openDmWithUser, sendFriendRequest } from "../core/navigation";
import type { FriendRelation, User } from "../core/types";
import { DEFAULT_NAME_COLOUR, hexColour, loginLabel } from "../core/shownValues";
import { useAppStore, useSettings } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { ModalFrame } from "./ModalFrame";

function FriendButton({ userId, relation }: { userId: string; relation: FriendRelation | undefined }) {
  if (relation === "friend") {
    return (
      <button type="button" className="btn" disabled>
        <Check size={16} /> Вы друзья
      </button>
    );
  }
  if (relation === "outgoing") {
    return (
      <button type="button" className="btn" disabled>
        Заявка отправлена
      </button>
    );
  }
  return (
    <button type="button" className="btn" onClick={() => void sendFriendRequest({ user_id: userId })}>
      <UserPlus size={16} />
      {relation === "incoming" ? "Принять заявку" : "В друзья"}
    </button>
  );
}

/** The banner is a colour, or the name colour when it has none: never anything CSS could load. */
function bannerColour(user: User): string {
  return hexColour(user.banner) ?? hexColour(user.color) ?? DEFAULT_NAME_COLOUR;
}

export function ProfileCard({ userId }: { userId: string }) {
  const user = useAppStore((state) => state.users[userId] ?? (state.me?.id === userId ? state.me : undefined));
  const self = useAppStore((state) => state.me?.id === userId);
  const online = useAppStore((state) => state.online[userId] === true);
  const relation = useAppStore((state) => state.friends[userId]);
  const volume = useSettings((state) => state.userVolumes[userId] ?? 100);
  const muted = useSettings((state) => state.localMutes[userId] === true);
  if (!user) return null;

  return (
    <ModalFrame className="profile-modal">
      <div className="profile-banner" style={{ background: bannerColour(user) }} />
      <div className="profile-avatar">
        <Avatar user={user} size={92} status />
      </div>
      <h2>{displayName(user)}</h2>
      <div className="muted">{loginLabel(user)}</div>
      {user.status && <div className="profile-status">{user.status}</div>}
      {user.about && (
        <>
          <div className="profile-about-title">Обо мне</div>
          <div className="profile-about">{user.about}</div>
        </>
      )}
      <div className="muted small">{online ? "🟢 В сети" : "⚫ Не в сети"}</div>
      {self ? (
        <button
          type="button"
          className="btn wide"
          onClick={() => appStore.setState({ modal: { kind: "settings", tab: "profile" } })}
        >
          Редактировать профиль
        </button>
      ) : (
        <>
          <div className="profile-volume">
            <label className="field">
              {"Громкость для меня: " + volume + "%"}
              <input
                type="range"
                min={0}
                max={200}
                step={1}
                value={volume}
                onChange={(event) => setUserVolume(userId, Number(event.target.value))}
              />
            </label>
            <label className="check">
              Заглушить для меня
              <input type="checkbox" checked={muted} onChange={(event) => setLocalMute(userId, event.target.checked)} />
            </label>
          </div>
          <div className="profile-actions">
            <button
              type="button"
              className="btn primary"
              onClick={() => {
                closeModal();
                void openDmWithUser(userId);
              }}
            >
              <MessageSquare size={16} /> Написать
            </button>
            <FriendButton userId={userId} relation={relation} />
          </div>
        </>
      )}
    </ModalFrame>
  );
}
