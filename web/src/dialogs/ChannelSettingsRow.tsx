// One channel in the guild settings: its name edited in place, moving and deletion.
import { useEffect, useState } from "react";
import { ChevronDown, ChevronUp, Hash, Trash, Volume2 } from "lucide-react";
import { deleteChannelAfterConfirm, moveChannel, renameChannel } from "../core/channelActions";
import { isBlank } from "../core/dialogs";
import type { Channel } from "../core/types";

export interface ChannelSettingsRowProps {
  channel: Channel;
  index: number;
  count: number;
}

export function ChannelSettingsRow({ channel, index, count }: ChannelSettingsRowProps) {
  const [name, setName] = useState(channel.name);
  useEffect(() => setName(channel.name), [channel.name]);
  const KindIcon = channel.kind === "voice" ? Volume2 : Hash;

  return (
    <div className="gs-row">
      <KindIcon size={17} className="muted" />
      <input
        className="gs-inline grow"
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") event.currentTarget.blur();
        }}
        onBlur={() => {
          if (!isBlank(name) && name !== channel.name) void renameChannel(channel.id, name);
        }}
      />
      <button
        type="button"
        className="icon-btn"
        title="Выше"
        disabled={index === 0}
        onClick={() => void moveChannel(channel.id, index - 1)}
      >
        <ChevronUp size={16} />
      </button>
      <button
        type="button"
        className="icon-btn"
        title="Ниже"
        disabled={index === count - 1}
        onClick={() => void moveChannel(channel.id, index + 1)}
      >
        <ChevronDown size={16} />
      </button>
      <button
        type="button"
        className="icon-btn danger"
        title="Удалить канал"
        onClick={() => void deleteChannelAfterConfirm(channel, "settings")}
      >
        <Trash size={16} />
      </button>
    </div>
  );
}
