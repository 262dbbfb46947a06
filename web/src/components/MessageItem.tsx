// One message: reply header, avatar or hover time, head, text or editor, attachments, reactions
// and the hover actions.
import { memo, useCallback, useMemo, useRef, useState } from "react";
import { CornerUpLeft, Pencil, Reply, SmilePlus, Trash2 } from "lucide-react";
import { appStore, displayName, openUserMenu, type AppState } from "../core/appStore";
import { deleteMessage, messageRights, quickReactions, startEdit, startReply, toggleReaction } from "../core/chatActions";
import { formatTime, headerTime } from "../core/chatTimeline";
import { isBigEmoji, mentionsUser } from "../core/markdown";
import { withEmojiPresentation } from "../core/emojiPresentation";
import type { Message, User } from "../core/types";
import { AttachmentView } from "./AttachmentView";
import { Avatar } from "./Avatar";
import { EditBox } from "./EditBox";
import { ReactionPicker } from "./ReactionPicker";
import { renderMarkdown } from "./markdownElements";
import { replyPreview } from "../core/drawnText";
import { hexColour } from "../core/shownValues";

export interface MessageItemProps {
  message: Message;
  grouped: boolean;
  author: User | undefined;
  replied: Message | undefined;
  /** The own user manages the guild that holds this channel. */
  manager: boolean;
  meId: string | undefined;
  login: string | undefined;
  editing: boolean;
  users: AppState["users"];
}

function openProfile(userId: string): void {
  appStore.setState({ modal: { kind: "profile", userId } });
}

function scrollToMessage(id: string): void {
  document.getElementById("m-" + id)?.scrollIntoView({ behavior: "smooth", block: "center" });
}

function RepliedAuthor({ message, author }: { message: Message; author: User | undefined }) {
  return (
    <>
      <Avatar user={author} size={16} />
      <b style={{ color: hexColour(author?.color) }}>{displayName(author)}</b>
      <span className="reply-text" onClick={() => scrollToMessage(message.id)}>
        {message.content !== "" ? replyPreview(message.content) : "Вложение"}
      </span>
    </>
  );
}

// Everything an item shows comes in through its props, so that a long list holds no store
// subscription per message and an item renders again only when its own props change.
export const MessageItem = memo(function MessageItem(props: MessageItemProps) {
  const { message, grouped, author, replied, manager, meId, login, editing, users } = props;
  const [picker, setPicker] = useState(false);
  const closePicker = useCallback(() => setPicker(false), []);
  // A press on a toggle first closes an open picker as a press outside it; the click that follows
  // must then not open it again.
  const openAtPress = useRef(false);
  const toggleProps = {
    onMouseDown: () => (openAtPress.current = picker),
    onClick: () => setPicker(!openAtPress.current),
  };
  const pick = useCallback((emoji: string) => void toggleReaction(message, emoji), [message]);

  const pending = message.pending === true;
  const reactions = pending ? [] : (message.reactions ?? []);
  const rights = messageRights(message, meId, manager);
  const className =
    "msg" + (grouped ? " grouped" : "") + (pending ? " pending" : "") + (mentionsUser(message.content, login) ? " mention" : "");
  const big = isBigEmoji(message.content) && message.attachments.length === 0;
  // A change of the users or of the reactions renders the item again, not its text.
  const text = useMemo(
    () => renderMarkdown(big ? withEmojiPresentation(message.content) : message.content),
    [message.content, big],
  );

  return (
    <div className={className} id={"m-" + message.id}>
      {message.reply_to !== null && (
        <div className="msg-reply">
          <CornerUpLeft size={14} />
          {replied ? <RepliedAuthor message={replied} author={users[replied.author_id]} /> : <span className="muted">Исходное сообщение не загружено</span>}
        </div>
      )}
      <div className="msg-body">
        <div className="msg-gutter">
          {grouped ? (
            <span className="msg-hover-time">{formatTime(message.created_at)}</span>
          ) : (
            <div onContextMenu={(event) => openUserMenu(event, message.author_id)}>
              <Avatar user={author} size={38} onClick={() => openProfile(message.author_id)} />
            </div>
          )}
        </div>
        <div className="msg-main">
          {!grouped && (
            <div className="msg-head">
              <span
                className="msg-author"
                style={{ color: hexColour(author?.color) }}
                onClick={() => openProfile(message.author_id)}
                onContextMenu={(event) => openUserMenu(event, message.author_id)}
              >
                {displayName(author)}
              </span>
              <span className="msg-time">{headerTime(message.created_at)}</span>
            </div>
          )}
          {editing ? (
            <EditBox message={message} />
          ) : (
            message.content !== "" && (
              <div className={"msg-text" + (big ? " big-emoji" : "")}>
                {text}
                {message.edited_at !== null && <span className="edited"> (изменено)</span>}
              </div>
            )
          )}
          {message.attachments.length > 0 && (
            <div className="attachments">
              {message.attachments.map((attachment, index) => (
                <AttachmentView key={index} attachment={attachment} />
              ))}
            </div>
          )}
          {reactions.length > 0 && (
            <div className="reactions">
              {reactions.map((reaction) => (
                <button
                  key={reaction.emoji}
                  type="button"
                  className={"reaction" + (meId !== undefined && reaction.users.includes(meId) ? " me" : "")}
                  title={reaction.users.map((id) => displayName(users[id])).join(", ")}
                  onClick={() => void toggleReaction(message, reaction.emoji)}
                >
                  <span className="r-emoji">{withEmojiPresentation(reaction.emoji)}</span>
                  <span className="r-count">{reaction.users.length}</span>
                </button>
              ))}
              <button type="button" className="reaction add" title="Добавить реакцию" {...toggleProps}>
                <SmilePlus size={16} />
              </button>
            </div>
          )}
        </div>
      </div>
      {picker && <ReactionPicker onPick={pick} onClose={closePicker} />}
      {!pending && (
        <div className="msg-actions">
          {quickReactions.slice(0, 3).map((emoji) => (
            <button key={emoji} type="button" className="quick-react" title="Реакция" onClick={() => void toggleReaction(message, emoji)}>
              {emoji}
            </button>
          ))}
          <button type="button" className="icon-btn" title="Добавить реакцию" {...toggleProps}>
            <SmilePlus size={16} />
          </button>
          <button type="button" className="icon-btn" title="Ответить" onClick={() => startReply(message)}>
            <Reply size={16} />
          </button>
          {rights.edit && (
            <button type="button" className="icon-btn" title="Редактировать" onClick={() => startEdit(message.id)}>
              <Pencil size={16} />
            </button>
          )}
          {rights.delete && (
            <button
              type="button"
              className="icon-btn danger"
              title="Удалить"
              onClick={(event) => void deleteMessage(message, event.shiftKey)}
            >
              <Trash2 size={16} />
            </button>
          )}
        </div>
      )}
    </div>
  );
});
