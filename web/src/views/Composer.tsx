// The foot of a chat: the text with one draft per conversation, the reply bar, waiting files,
// mention suggestions, the emoji popup, the typing line, and sending.
import { Fragment, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { File as FileIcon, Paperclip, Send, Smile, X } from "lucide-react";
import { appStore, displayName } from "../core/appStore";
import { emojiList, type ChatTarget } from "../core/chatActions";
import {
  addFiles,
  DraftStore,
  insertMention,
  lastOwnMessage,
  mentionQueryAt,
  mentionSuggestions,
  moveHighlight,
  sendMessage,
  SendFailure,
  typingLine,
  typingPayload,
  TypingPace,
  type MentionQuery,
  type MentionSuggestion,
  type PendingUpload,
} from "../core/composerLogic";
import { gatewaySend, showError } from "../core/gatewayClient";
import { useAppStore } from "../hooks/useStores";
import { useOutsidePress } from "../hooks/useOutsidePress";
import { Avatar } from "../components/Avatar";
import { registerComposerFocus } from "../components/composerFocus";
import { hexColour, shownName } from "../core/shownValues";

export const TEXT_MAX_HEIGHT_PX = 300;

function previewUrl(file: File): string | undefined {
  try {
    return URL.createObjectURL(file);
  } catch {
    return undefined;
  }
}

/**
 * The preview URLs a composer made and has not released yet. Each is released when its file
 * leaves the composer for good (removed, sent, dropped with its conversation) and all that are
 * left when the composer goes away, so no picture is held for the life of the page.
 */
class PreviewUrls {
  private readonly live = new Set<string>();

  make = (file: File): string | undefined => {
    const url = previewUrl(file);
    if (url) this.live.add(url);
    return url;
  };

  release(items: readonly PendingUpload[]): void {
    for (const item of items) {
      if (item.preview && this.live.delete(item.preview)) URL.revokeObjectURL(item.preview);
    }
  }

  releaseAll(): void {
    for (const url of this.live) URL.revokeObjectURL(url);
    this.live.clear();
  }
}

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

export function Composer({ target }: { target: ChatTarget }) {
  const [text, setText] = useState("");
  const [uploads, setUploadsState] = useState<PendingUpload[]>([]);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [mention, setMention] = useState<MentionQuery | null>(null);
  const [highlight, setHighlight] = useState(0);

  const field = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const emojiWrap = useRef<HTMLDivElement>(null);
  const drafts = useRef(new DraftStore()).current;
  const pace = useRef(new TypingPace()).current;
  const previews = useRef(new PreviewUrls()).current;
  // The conversation shown, or null once the composer is gone.
  const shownId = useRef<string | null>(target.id);
  const uploadsNow = useRef<PendingUpload[]>([]);
  // The send each file being uploaded belongs to, so that removing the file can call it off.
  const sendOf = useRef(new Map<File, AbortController>()).current;

  const replyTo = useAppStore((state) => state.replyTo);
  const replyAuthor = useAppStore((state) => (state.replyTo ? state.users[state.replyTo.author_id] : undefined));
  const typingEntries = useAppStore((state) => state.typing[target.id]);
  const users = useAppStore((state) => state.users);
  const guilds = useAppStore((state) => state.guilds);
  const dms = useAppStore((state) => state.dms);
  const me = useAppStore((state) => state.me);

  const setUploads = useCallback((next: PendingUpload[] | ((list: PendingUpload[]) => PendingUpload[])) => {
    const value = typeof next === "function" ? next(uploadsNow.current) : next;
    uploadsNow.current = value;
    setUploadsState(value);
  }, []);

  const focusField = () => field.current?.focus();
  const closeEmoji = useCallback(() => setEmojiOpen(false), []);
  useOutsidePress(emojiWrap, emojiOpen, closeEmoji);

  useEffect(
    () => () => {
      shownId.current = null;
      previews.releaseAll();
    },
    [previews],
  );

  // A new conversation: its draft, no files, the focus.
  useEffect(() => {
    shownId.current = target.id;
    setText(drafts.get(target.id));
    setMention(null);
    // Files on their way stay with their send, which releases them when it ends.
    previews.release(uploadsNow.current.filter((item) => !item.sending));
    setUploads([]);
    focusField();
  }, [target.id, drafts, previews, setUploads]);

  useEffect(() => {
    if (replyTo) focusField();
  }, [replyTo]);

  useEffect(() => registerComposerFocus(() => field.current?.focus()), []);

  useLayoutEffect(() => {
    const area = field.current;
    if (!area) return;
    area.style.height = "0";
    area.style.height = Math.min(area.scrollHeight, TEXT_MAX_HEIGHT_PX) + "px";
  }, [text]);

  const suggestions = useMemo<MentionSuggestion[]>(
    () => (mention ? mentionSuggestions(mention.query, target, { guilds, users, me }) : []),
    // The target's fields, not its identity: the parent builds a new record on every render.
    [mention?.query, target.kind, target.id, target.userId, guilds, dms, users, me],
  );
  const mentionShown = mention !== null && suggestions.length > 0;

  const add = useCallback(
    (files: File[]) => {
      if (files.length === 0) return;
      const result = addFiles(uploadsNow.current, files, previews.make);
      if (!result.ok) {
        showError(new Error(result.error));
        return;
      }
      setUploads(result.list);
    },
    [previews, setUploads],
  );

  // Files dragged anywhere over the window.
  useEffect(() => {
    const onDragOver = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      setDragOver(true);
    };
    const onDragLeave = (event: DragEvent) => {
      if (event.relatedTarget === null) setDragOver(false);
    };
    const onDrop = (event: DragEvent) => {
      setDragOver(false);
      if (!carriesFiles(event)) return;
      event.preventDefault();
      add(Array.from(event.dataTransfer?.files ?? []));
    };
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("dragleave", onDragLeave);
    window.addEventListener("drop", onDrop);
    return () => {
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("dragleave", onDragLeave);
      window.removeEventListener("drop", onDrop);
    };
  }, [add]);

  const changeText = (value: string, caret: number) => {
    setText(value);
    drafts.set(target.id, value);
    const query = mentionQueryAt(value, caret);
    setMention(query);
    if (query) setHighlight(0);
    if (pace.shouldSend(value, Date.now())) gatewaySend("typing", typingPayload(target));
  };

  const insert = (suggestion: MentionSuggestion) => {
    const area = field.current;
    if (!mention || !area) return;
    const result = insertMention(text, area.selectionStart ?? text.length, mention, suggestion);
    setText(result.text);
    drafts.set(target.id, result.text);
    setMention(null);
    requestAnimationFrame(() => {
      area.focus();
      area.setSelectionRange(result.caret, result.caret);
    });
  };

  const send = async () => {
    const typed = text;
    const content = typed.trim();
    const files = uploadsNow.current.filter((item) => !item.sending);
    if (content === "" && files.length === 0) return;
    const conversationId = target.id;
    const reply = appStore.getState().replyTo;

    setText("");
    drafts.set(conversationId, "");
    setMention(null);
    appStore.setState({ replyTo: null });
    const sent = new Set(files.map((item) => item.file));
    setUploads((list) => list.map((item) => (sent.has(item.file) ? { ...item, sending: true } : item)));
    const cancel = new AbortController();
    for (const file of sent) sendOf.set(file, cancel);

    try {
      await sendMessage({
        conversationId,
        content,
        replyTo: reply,
        files: files.map((item) => ({ file: item.file, uploaded: item.uploaded })),
        onProgress: (index, progress) => {
          const file = files[index].file;
          setUploads((list) => list.map((item) => (item.file === file ? { ...item, progress } : item)));
        },
        // Kept with the waiting file: if the post fails, the next send takes it as it is.
        onUploaded: (index, uploaded) => {
          const file = files[index].file;
          setUploads((list) => list.map((item) => (item.file === file ? { ...item, uploaded } : item)));
        },
        cancel: cancel.signal,
      });
      setUploads((list) => list.filter((item) => !sent.has(item.file)));
      previews.release(files);
    } catch (error) {
      // A send called off by removing one of its files needs no notice; every other failure,
      // a stalled upload included, is told.
      if (!(error instanceof SendFailure && error.stage === "cancelled")) showError(error);
      // Nothing the user typed or picked is lost: the text goes back into its conversation's
      // draft, the files stay waiting for the next send.
      const restored = drafts.restore(conversationId, typed);
      if (shownId.current === conversationId) {
        setText(restored);
        setUploads((list) => list.map((item) => (sent.has(item.file) ? { ...item, sending: false } : item)));
      } else {
        previews.release(files);
      }
    } finally {
      for (const file of sent) if (sendOf.get(file) === cancel) sendOf.delete(file);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (mentionShown) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        setHighlight((index) => moveHighlight(index, suggestions.length, event.key === "ArrowDown" ? 1 : -1));
        return;
      }
      if (event.key === "Enter" || event.key === "Tab") {
        event.preventDefault();
        insert(suggestions[highlight] ?? suggestions[0]);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setMention(null);
        return;
      }
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void send();
      return;
    }
    if (event.key === "Escape") {
      appStore.setState({ replyTo: null });
      return;
    }
    if (event.key === "ArrowUp" && text === "") {
      const { messages, me: own } = appStore.getState();
      const last = lastOwnMessage(messages[target.id]?.list, own?.id);
      if (last) {
        event.preventDefault();
        appStore.setState({ editing: last.id });
      }
    }
  };

  const line = typingLine(typingEntries, users);
  const waiting = uploads.length > 0;
  const canSend = text.trim() !== "" || uploads.some((item) => !item.sending);
  const placeholder = target.kind === "dm" ? "Написать " + target.name : "Написать в #" + target.name;

  return (
    <div className="composer-wrap">
      {dragOver && (
        <div className="drop-overlay">
          <Paperclip size={40} />
          <h2>Отпусти, чтобы загрузить</h2>
          <div>{"в #" + target.name}</div>
        </div>
      )}
      {replyTo && (
        <div className="reply-bar">
          <span>
            {"Ответ для "}
            <b style={{ color: hexColour(replyAuthor?.color) }}>{displayName(replyAuthor)}</b>
          </span>
          <button type="button" className="icon-btn" onClick={() => appStore.setState({ replyTo: null })}>
            <X size={16} />
          </button>
        </div>
      )}
      {waiting && (
        <div className="pending-files">
          {uploads.map((item, index) => (
            <div className="pf" key={index}>
              {item.preview ? <img src={item.preview} alt="" /> : <FileIcon />}
              <div className="pf-name">{shownName(item.file.name)}</div>
              {item.progress > 0 && item.progress < 1 && (
                <div className="pf-bar">
                  <div style={{ width: item.progress * 100 + "%" }} />
                </div>
              )}
              <button
                type="button"
                className="pf-x"
                onClick={() => {
                  previews.release([item]);
                  setUploads((list) => list.filter((other) => other.file !== item.file));
                  // A file on its way: its send is called off and gives its text back.
                  sendOf.get(item.file)?.abort();
                }}
              >
                <X size={14} />
              </button>
            </div>
          ))}
        </div>
      )}
      {mentionShown && (
        <div className="mention-pop">
          <div className="mention-title muted small">Участники</div>
          {suggestions.map((suggestion, index) => (
            <button
              type="button"
              key={suggestion.key}
              className={index === highlight ? "on" : undefined}
              onMouseEnter={() => setHighlight(index)}
              onMouseDown={(event) => {
                event.preventDefault();
                insert(suggestion);
              }}
            >
              {suggestion.user ? <Avatar user={suggestion.user} size={24} /> : <span className="mention-at">@</span>}
              <b>{suggestion.label}</b>
              <span className="muted small">{suggestion.sub}</span>
            </button>
          ))}
        </div>
      )}
      <div className={"composer" + (replyTo || waiting ? " attached" : "")}>
        <button type="button" className="icon-btn" title="Прикрепить файл" onClick={() => chooser.current?.click()}>
          <Paperclip size={20} />
        </button>
        <input
          ref={chooser}
          type="file"
          multiple
          hidden
          onChange={(event) => {
            add(Array.from(event.target.files ?? []));
            // So that the same file can be picked again.
            event.target.value = "";
          }}
        />
        <textarea
          ref={field}
          rows={1}
          value={text}
          placeholder={placeholder}
          onChange={(event) => changeText(event.target.value, event.target.selectionStart ?? event.target.value.length)}
          onKeyDown={onKeyDown}
          onPaste={(event) => {
            const files = Array.from(event.clipboardData?.files ?? []);
            if (files.length === 0) return;
            event.preventDefault();
            add(files);
          }}
        />
        <div className="emoji-wrap" ref={emojiWrap}>
          <button
            type="button"
            className={"icon-btn" + (emojiOpen ? " on" : "")}
            title="Эмодзи"
            onClick={() => setEmojiOpen((open) => !open)}
          >
            <Smile size={20} />
          </button>
          {emojiOpen && (
            <div className="emoji-pop" onMouseLeave={() => setEmojiOpen(false)}>
              {emojiList.map((emoji) => (
                <button
                  type="button"
                  key={emoji}
                  onClick={() => {
                    const next = text + emoji;
                    setText(next);
                    drafts.set(target.id, next);
                    focusField();
                  }}
                >
                  {emoji}
                </button>
              ))}
            </div>
          )}
        </div>
        <button type="button" className="icon-btn send" title="Отправить" disabled={!canSend} onClick={() => void send()}>
          <Send size={18} />
        </button>
      </div>
      <div className="typing">
        {line && (
          <>
            <span className="typing-dots">
              <i />
              <i />
              <i />
            </span>
            <span>
              {line.names.map((name, index) => (
                <Fragment key={index}>
                  {index > 0 && ", "}
                  <b>{name}</b>
                </Fragment>
              ))}
              {" " + line.verb}
            </span>
          </>
        )}
      </div>
    </div>
  );
}
