// The scrolling list of one conversation: welcome block, older pages on demand, day separators,
// grouped messages; it opens at its end and keeps the view still when older pages arrive.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { Hash } from "lucide-react";
import { canManageGuild, findChannel } from "../core/appStore";
import { loadHistory, type ChatTarget } from "../core/chatActions";
import { buildTimeline, dayLabel } from "../core/chatTimeline";
import type { Message } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { MessageItem } from "../components/MessageItem";

export const STICK_BOTTOM_PX = 80;
export const LOAD_OLDER_PX = 200;
const EMPTY: Message[] = [];

export function MessageList({ target }: { target: ChatTarget }) {
  const history = useAppStore((state) => state.messages[target.id]);
  const users = useAppStore((state) => state.users);
  const partner = useAppStore((state) => (target.userId ? state.users[target.userId] : undefined));
  const manager = useAppStore((state) =>
    target.kind === "channel" ? state.me !== null && canManageGuild(findChannel(target.id)?.guild_id) : false,
  );
  const list = history?.list ?? EMPTY;
  const loading = history?.loading ?? false;
  const hasEntry = history !== undefined;

  const ref = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const lastHeight = useRef(0);
  const firstId = useRef<string | null>(null);
  const wasLoading = useRef(false);

  const timeline = useMemo(() => buildTimeline(list), [list]);
  const byId = useMemo(() => new Map(list.map((m) => [m.id, m])), [list]);

  // Declared first so that it runs before the scrolling below in the same commit.
  useLayoutEffect(() => {
    stick.current = true;
    firstId.current = null;
  }, [target.id]);

  useEffect(() => {
    // Also when a reconnection has emptied the histories while this conversation is shown.
    if (!hasEntry) void loadHistory(target.id);
  }, [target.id, hasEntry]);

  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const first = list[0]?.id ?? null;
    const olderInFront = firstId.current !== null && first !== firstId.current;
    // The "Загрузка…" line at the top comes and goes; the view must not move for it either.
    const loadingToggled = loading !== wasLoading.current;
    if ((olderInFront || loadingToggled) && !stick.current) {
      box.scrollTop += box.scrollHeight - lastHeight.current;
    } else if (stick.current) {
      box.scrollTop = box.scrollHeight;
    }
    firstId.current = first;
    lastHeight.current = box.scrollHeight;
    wasLoading.current = loading;
  }, [list, loading]);

  const onScroll = () => {
    const box = ref.current;
    if (!box) return;
    stick.current = box.scrollHeight - box.scrollTop - box.clientHeight < STICK_BOTTOM_PX;
    lastHeight.current = box.scrollHeight;
    if (box.scrollTop < LOAD_OLDER_PX && history && history.hasMore && !history.loading && list.length > 0) {
      void loadHistory(target.id, list[0].id);
    }
  };

  return (
    <div className="messages" ref={ref} onScroll={onScroll}>
      {history?.loaded && !history.hasMore && (
        <div className="chat-welcome">
          {target.kind === "dm" ? (
            <>
              <Avatar user={partner} size={72} />
              <h1>{target.name}</h1>
              <p className="muted">{"Это начало вашей переписки с " + target.name + "."}</p>
            </>
          ) : (
            <>
              <div className="cw-icon">
                <Hash size={36} />
              </div>
              <h1>{"Добро пожаловать в #" + target.name + "!"}</h1>
              <p className="muted">{"Это начало канала #" + target.name + "."}</p>
            </>
          )}
        </div>
      )}
      {loading && <div className="loading-more">Загрузка…</div>}
      {timeline.map(({ message, newDay, grouped }) => (
        <Fragment key={message.id}>
          {newDay && <div className="day-sep">{dayLabel(message.created_at)}</div>}
          <MessageItem
            message={message}
            grouped={grouped}
            author={users[message.author_id]}
            replied={message.reply_to !== null ? byId.get(message.reply_to) : undefined}
            manager={manager}
          />
        </Fragment>
      ))}
      <div style={{ height: 8 }} />
    </div>
  );
}
