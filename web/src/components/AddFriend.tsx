// Sending a friend request by login, with a live search of users.
import { useRef, useState, type FormEvent } from "react";
import { UserPlus } from "lucide-react";
import { displayName } from "../core/appStore";
import { searchUsers, sendFriendRequest } from "../core/navigation";
import type { User } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { Avatar } from "./Avatar";
import { loginLabel } from "../core/shownValues";

export function AddFriend() {
  const [text, setText] = useState("");
  const [results, setResults] = useState<User[]>([]);
  const friends = useAppStore((state) => state.friends);
  const fieldText = useRef(text);

  const change = (value: string) => {
    fieldText.current = value;
    setText(value);
    if (value.trim().length < 2) {
      setResults([]);
      return;
    }
    // Each change sends its own search; only the answer for the text still in the field is shown.
    void searchUsers(value).then((found) => {
      if (fieldText.current === value) setResults(found);
    });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (await sendFriendRequest({ username: text })) {
      fieldText.current = "";
      setText("");
    }
  };

  return (
    <div className="add-friend">
      <h2>Добавить в друзья</h2>
      <p className="muted">Введи логин друга — тот, с которым он входит в Вельмору.</p>
      <form className="add-friend-box" onSubmit={submit}>
        <input
          autoFocus
          placeholder="логин, например vintor"
          value={text}
          onChange={(event) => change(event.target.value)}
        />
        <button type="submit" className="btn primary" disabled={text.trim() === ""}>
          Отправить заявку
        </button>
      </form>
      {results.length > 0 && (
        <div className="search-results">
          {results.map((user) => {
            const relation = friends[user.id];
            return (
              <div key={user.id} className="friend-row">
                <Avatar user={user} size={34} status />
                <div className="grow">
                  <div className="friend-name">
                    <bdi>{displayName(user)}</bdi> <span className="muted">{loginLabel(user)}</span>
                  </div>
                </div>
                {relation === "friend" ? (
                  <span className="muted">Уже друзья</span>
                ) : relation === "outgoing" ? (
                  <span className="muted">Заявка отправлена</span>
                ) : (
                  <button className="btn small" onClick={() => void sendFriendRequest({ user_id: user.id })}>
                    <UserPlus size={14} /> Добавить
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
