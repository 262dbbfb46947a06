// The scrolling list of one conversation: welcome block, older pages on demand, day separators,
// grouped messages; it opens at its end and keeps the view still when older pages arrive.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, type SyntheticEvent, type WheelEvent } from "react";
import { Hash } from "lucide-react";
import { canManageGuild, findChannel } from "../core/appStore";
import { loadHistory, mayLoadOlder, type ChatTarget } from "../core/chatActions";
import { buildTimeline, dayLabel } from "../core/chatTimeline";
import type { Message } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { MessageItem } from "../components/MessageItem";

export const STICK_BOTTOM_PX = 80;
export const LOAD_OLDER_PX = 200;
const EMPTY: Message[] = [];

/** The first message at least partly in view, and how far its top stands below the list's top. */
interface ViewAnchor {
  id: string;
  offset: number;
}

function findAnchor(box: HTMLElement): ViewAnchor | null {
  const children = box.children;
  const top = box.getBoundingClientRect().top;
  // Children are laid out top to bottom, so the first one reaching into view is found by halving.
  let low = 0;
  let high = children.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (children[middle].getBoundingClientRect().bottom <= top) low = middle + 1;
    else high = middle;
  }
  for (let i = low; i < children.length; i += 1) {
    const child = children[i] as HTMLElement;
    if (child.id.startsWith("m-")) {
      return { id: child.id, offset: child.getBoundingClientRect().top - top };
    }
  }
  return null;
}

export function MessageList({ target }: { target: ChatTarget }) {
  const history = useAppStore((state) => state.messages[target.id]);
  const users = useAppStore((state) => state.users);
  const meId = useAppStore((state) => state.me?.id);
  const login = useAppStore((state) => state.me?.username);
  const editing = useAppStore((state) => state.editing);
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
  const anchor = useRef<ViewAnchor | null>(null);
  // The user moved the list (wheel, touch, keys, the scroll bar) since the last page was asked
  // for; scroll events alone may be the list's own corrections.
  const userScrolled = useRef(false);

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
      // The message that was in view goes back to where it was. The growth of the scroll height
      // alone is not enough: the old first message may have joined the group of the page put
      // before it and lost its head, which changes the height below it too.
      const element = anchor.current && box.querySelector<HTMLElement>("#" + CSS.escape(anchor.current.id));
      if (anchor.current && element) {
        box.scrollTop += element.getBoundingClientRect().top - box.getBoundingClientRect().top - anchor.current.offset;
      } else {
        box.scrollTop += box.scrollHeight - lastHeight.current;
      }
    } else if (stick.current) {
      box.scrollTop = box.scrollHeight;
    }
    firstId.current = first;
    lastHeight.current = box.scrollHeight;
    wasLoading.current = loading;
    anchor.current = stick.current ? null : findAnchor(box);
  }, [list, loading]);

  // The list's box changes size with the window and with the composer's height. A list that was
  // at its end stays there, or its newest messages would end up hidden below the fold.
  useEffect(() => {
    const box = ref.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (stick.current) box.scrollTop = box.scrollHeight;
      lastHeight.current = box.scrollHeight;
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const box = ref.current;
    if (!box) return;
    stick.current = box.scrollHeight - box.scrollTop - box.clientHeight < STICK_BOTTOM_PX;
    lastHeight.current = box.scrollHeight;
    anchor.current = stick.current ? null : findAnchor(box);
    loadOlderNearTop();
  };

  const loadOlderNearTop = () => {
    const box = ref.current;
    if (!box || box.scrollTop >= LOAD_OLDER_PX || !history || !history.hasMore || history.loading || list.length === 0) return;
    if (!mayLoadOlder(target.id, list[0].id, userScrolled.current)) return;
    userScrolled.current = false;
    void loadHistory(target.id, list[0].id);
  };

  // Presses and keys count only on the list itself (its scroll bar, or the list focused), not on
  // the messages and editors inside it.
  const onUserScroll = (event: SyntheticEvent) => {
    if (event.type === "wheel" || event.type === "touchmove" || event.target === event.currentTarget) userScrolled.current = true;
  };

  // A wheel turned upwards at the very top moves nothing, so no scroll event asks again there.
  const onWheel = (event: WheelEvent) => {
    onUserScroll(event);
    if (event.deltaY < 0) loadOlderNearTop();
  };

  return (
    <div
      className="messages"
      ref={ref}
      onScroll={onScroll}
      onWheel={onWheel}
      onTouchMove={onUserScroll}
      onKeyDown={onUserScroll}
      onPointerDown={onUserScroll}
    >
      {history?.loaded && !history.hasMore && (
        <div className="chat-welcome">
          {target.kind === "dm" ? (
            <>
              <Avatar user={partner} size={72} />
              <h1>{target.name}</h1>
              <p className="muted">
                Это начало вашей переписки с <bdi>{target.name}</bdi>.
              </p>
            </>
          ) : (
            <>
              <div className="cw-icon">
                <Hash size={36} />
              </div>
              <h1>
                Добро пожаловать в #<bdi>{target.name}</bdi>!
              </h1>
              <p className="muted">
                Это начало канала #<bdi>{target.name}</bdi>.
              </p>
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
            meId={meId}
            login={login}
            editing={editing === message.id}
            users={users}
          />
        </Fragment>
      ))}
      <div style={{ height: 8 }} />
    </div>
  );
}
