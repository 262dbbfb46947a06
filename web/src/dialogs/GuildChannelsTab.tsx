// All of a guild's channels: a new one, and each one renamed, moved or deleted.
import { useState } from "react";
import { createChannel } from "../core/dialogActions";
import { isBlank } from "../core/dialogs";
import type { ChannelKind } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { ChannelSettingsRow } from "./ChannelSettingsRow";

export function GuildChannelsTab({ guildId }: { guildId: string }) {
  const channels = useAppStore((state) => state.guilds[guildId]?.channels);
  const [kind, setKind] = useState<ChannelKind>("text");
  const [name, setName] = useState("");
  if (!channels) return null;

  const create = async () => {
    if (isBlank(name)) return;
    // No busy flag here: every press is its own request.
    if (await createChannel(guildId, name, kind)) setName("");
  };

  return (
    <>
      <h2>Каналы</h2>
      <div className="row gs-create">
        <select style={{ width: 160 }} value={kind} onChange={(event) => setKind(event.target.value as ChannelKind)}>
          <option value="text"># Текстовый</option>
          <option value="voice">🔊 Голосовой</option>
        </select>
        <input
          className="grow"
          value={name}
          placeholder="Название нового канала"
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void create();
          }}
        />
        <button type="button" className="btn primary" disabled={isBlank(name)} onClick={() => void create()}>
          Создать
        </button>
      </div>
      <div className="gs-list">
        {channels.map((channel, index) => (
          <ChannelSettingsRow key={channel.id} channel={channel} index={index} count={channels.length} />
        ))}
      </div>
    </>
  );
}
