// The invitation of a guild: its code, and a text with the download address to pass on.
import { copyInvitation } from "../core/dialogActions";
import { useAppStore } from "../hooks/useStores";
import { InviteCodeBox } from "./InviteCodeBox";
import { ModalFrame } from "./ModalFrame";

export function InviteModal({ guildId }: { guildId: string }) {
  const guild = useAppStore((state) => state.guilds[guildId]);
  if (!guild) return null;
  return (
    <ModalFrame>
      <h2>Пригласить друзей</h2>
      <p className="muted">Отправь другу код. Он вводит его при регистрации или в «+ → Вступить».</p>
      <InviteCodeBox code={guild.invite_code} />
      <button type="button" className="btn ghost wide" onClick={() => void copyInvitation("dialog", guild)}>
        Скопировать приглашение со ссылкой на скачивание
      </button>
    </ModalFrame>
  );
}
