// Friends and requests, by tab, and the add-friend form.
import { useMemo, useState } from "react";
import { UserPlus, Users } from "lucide-react";
import {
  friendsCountTitle,
  friendsEmptyText,
  friendsList,
  incomingRequestCount,
  type FriendsTab,
} from "../core/navigation";
import { useAppStore } from "../hooks/useStores";
import { AddFriend } from "../components/AddFriend";
import { FriendRow } from "../components/FriendRow";

export function FriendsPage() {
  const [tab, setTab] = useState<FriendsTab>("online");
  const friends = useAppStore((state) => state.friends);
  const users = useAppStore((state) => state.users);
  const online = useAppStore((state) => state.online);
  const incoming = incomingRequestCount(friends);
  const entries = useMemo(
    () => (tab === "add" ? [] : friendsList(tab, friends, users, online)),
    [tab, friends, users, online],
  );

  const tabButton = (id: FriendsTab, label: string, extraClass = "") => (
    <button className={[extraClass, tab === id ? "on" : ""].filter(Boolean).join(" ") || undefined} onClick={() => setTab(id)}>
      {label}
      {id === "pending" && incoming > 0 && <span className="badge">{incoming}</span>}
    </button>
  );

  return (
    <section className="chat friends-page">
      <div className="main-header">
        <Users size={20} />
        <h3>Друзья</h3>
        <div className="tabs">
          {tabButton("online", "В сети")}
          {tabButton("all", "Все")}
          {tabButton("pending", "Заявки ")}
          {tabButton("add", "Добавить в друзья", "add")}
        </div>
      </div>
      <div className="friends-body">
        {tab === "add" ? (
          <AddFriend />
        ) : (
          <>
            <div className="friends-count">{friendsCountTitle[tab] + " — " + entries.length}</div>
            {entries.length === 0 ? (
              <div className="friends-empty">
                <UserPlus size={48} />
                <div>{friendsEmptyText[tab]}</div>
              </div>
            ) : (
              entries.map((entry) => (
                <FriendRow key={entry.user.id} user={entry.user} relation={entry.relation} online={!!online[entry.user.id]} />
              ))
            )}
          </>
        )}
      </div>
    </section>
  );
}
