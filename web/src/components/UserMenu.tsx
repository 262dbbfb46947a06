// The context menu of a user: profile, message, friendship, and the user's volume for me.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { MessageSquare, User as UserIcon, UserMinus, UserPlus, Volume2, VolumeX } from "lucide-react";
import { appStore, displayName } from "../core/appStore";
import { userMenuPosition } from "../core/contextMenus";
import { openDmWithUser, removeFriendAfterConfirm, sendFriendRequest } from "../core/navigation";
import { settingsStore } from "../core/settingsModule";
import { setLocalMute, setUserVolume } from "../core/volumeActions";
import { useAppStore, useSettings } from "../hooks/useStores";
import { Avatar } from "./Avatar";
import { loginLabel } from "../core/shownValues";

function closeMenu(): void {
  appStore.setState({ userMenu: null });
}

export function UserMenu() {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ x: 0, y: 0 });
  const anchor = useAppStore((state) => state.userMenu);
  const userId = anchor?.userId ?? "";
  const user = useAppStore((state) => (anchor ? state.users[anchor.userId] : undefined));
  const meId = useAppStore((state) => state.me?.id);
  const relation = useAppStore((state) => state.friends[userId]);
  const volume = useSettings((state) => state.userVolumes[userId] ?? 100);
  const muted = useSettings((state) => state.localMutes[userId] === true);
  const shown = anchor !== null && user !== undefined;

  useLayoutEffect(() => {
    const menu = ref.current;
    if (!anchor || !menu) return;
    const rect = menu.getBoundingClientRect();
    setPosition(
      userMenuPosition(anchor, { width: rect.width, height: rect.height }, { width: window.innerWidth, height: window.innerHeight }),
    );
  }, [anchor, shown]);

  const onOutside = useCallback((event: MouseEvent) => {
    const menu = ref.current;
    if (menu && event.target instanceof Node && menu.contains(event.target)) return;
    closeMenu();
  }, []);
  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeMenu();
    };
    window.addEventListener("mousedown", onOutside);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onOutside);
      window.removeEventListener("keydown", onKey);
    };
  }, [shown, onOutside]);

  if (!anchor || !user) return null;
  const self = userId === meId;
  const name = displayName(user);

  const setVolume = (value: number) => setUserVolume(userId, value);
  const toggleLocalMute = () => setLocalMute(userId, !settingsStore.getState().localMutes[userId]);

  return (
    <div ref={ref} className="ctx-menu" style={{ left: position.x, top: position.y }} onContextMenu={(e) => e.preventDefault()}>
      <div className="ctx-head">
        <Avatar user={user} size={36} status />
        <div>
          <b>{name}</b>
          <div className="muted small">{loginLabel(user)}</div>
        </div>
      </div>
      <button
        onClick={() => {
          closeMenu();
          appStore.setState({ modal: { kind: "profile", userId } });
        }}
      >
        <UserIcon size={16} /> Профиль
      </button>
      {!self && (
        <>
          <button
            onClick={() => {
              closeMenu();
              void openDmWithUser(userId);
            }}
          >
            <MessageSquare size={16} /> Написать сообщение
          </button>
          {relation === "friend" ? (
            <button
              className="danger"
              onClick={() => {
                closeMenu();
                void removeFriendAfterConfirm(user, userId);
              }}
            >
              <UserMinus size={16} /> Удалить из друзей
            </button>
          ) : relation === "outgoing" ? (
            <button disabled>
              <UserPlus size={16} /> Заявка отправлена
            </button>
          ) : (
            <button
              onClick={() => {
                closeMenu();
                void sendFriendRequest({ user_id: userId });
              }}
            >
              <UserPlus size={16} /> {relation === "incoming" ? "Принять заявку" : "Добавить в друзья"}
            </button>
          )}
          <div className="ctx-sep" />
          <div className="ctx-volume">
            <div className="row between">
              <span>
                <Volume2 size={16} /> Громкость
              </span>
              <b>{volume + "%"}</b>
            </div>
            <input
              type="range"
              min={0}
              max={200}
              step={5}
              value={volume}
              onChange={(event) => setVolume(Number(event.target.value))}
            />
          </div>
          <button className={muted ? "on" : undefined} onClick={toggleLocalMute}>
            <VolumeX size={16} /> {muted ? "Включить звук" : "Заглушить для меня"}
          </button>
        </>
      )}
    </div>
  );
}
