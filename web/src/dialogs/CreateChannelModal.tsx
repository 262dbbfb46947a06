// A new text or voice channel in a guild.
import { useState, type FormEvent } from "react";
import { Hash, Volume2 } from "lucide-react";
import { createChannel } from "../core/dialogActions";
import { closeModal, isBlank } from "../core/dialogs";
import type { ChannelKind } from "../core/types";
import { ModalFrame } from "./ModalFrame";

export interface CreateChannelModalProps {
  guildId: string;
  channelKind: ChannelKind;
}

const kindChoices = [
  { kind: "text", Icon: Hash, title: "Текстовый", hint: "Сообщения, картинки, файлы, мемы" },
  { kind: "voice", Icon: Volume2, title: "Голосовой", hint: "Голос, вебка и демонстрация экрана" },
] as const;

export function CreateChannelModal({ guildId, channelKind }: CreateChannelModalProps) {
  const [kind, setKind] = useState<ChannelKind>(channelKind);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const disabled = isBlank(name) || busy;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (disabled) return;
    setBusy(true);
    const created = await createChannel(guildId, name, kind);
    setBusy(false);
    if (created) closeModal();
  };

  return (
    <ModalFrame>
      <form onSubmit={submit}>
        <h2>Создать канал</h2>
        <div className="kind-pick">
          {kindChoices.map(({ kind: choice, Icon, title, hint }) => (
            <label key={choice} className={choice === kind ? "on" : undefined}>
              <input type="radio" name="kind" value={choice} checked={choice === kind} onChange={() => setKind(choice)} />
              <Icon size={22} />
              <div>
                <b>{title}</b>
                <div className="muted small">{hint}</div>
              </div>
            </label>
          ))}
        </div>
        <label className="field">
          Название канала
          <input
            autoFocus
            value={name}
            placeholder={kind === "text" ? "новый-канал" : "Новый голосовой"}
            onChange={(event) => setName(event.target.value)}
          />
        </label>
        <div className="modal-foot">
          <button type="button" className="btn ghost" onClick={closeModal}>
            Отмена
          </button>
          <button type="submit" className="btn primary" disabled={disabled}>
            Создать
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}
