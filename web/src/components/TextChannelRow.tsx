import { Hash } from "lucide-react";
import { channelBadgeText, openChannel } from "../core/navigation";
import type { Channel } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { ChannelRowActions } from "./ChannelRowActions";

export interface ChannelRowProps {
  channel: Channel;
  manage: boolean;
  onDragStart: (channel: Channel) => void;
  onDrop: (channel: Channel) => void;
  onDragEnd: () => void;
}

export function TextChannelRow({ channel, manage, onDragStart, onDrop, onDragEnd }: ChannelRowProps) {
  const active = useAppStore((state) => state.currentChannel[channel.guild_id] === channel.id);
  const count = useAppStore((state) => state.unread[channel.id] ?? 0);
  return (
    <div
      className={"ch-row" + (active ? " active" : "") + (count > 0 ? " unread" : "")}
      draggable={manage}
      onDragStart={() => onDragStart(channel)}
      onDragOver={(event) => event.preventDefault()}
      onDrop={(event) => {
        event.preventDefault();
        onDrop(channel);
      }}
      onDragEnd={onDragEnd}
      onClick={() => openChannel(channel)}
    >
      <Hash size={18} className="ch-icon" />
      <span className="ch-name">{channel.name}</span>
      {count > 0 && !active && <span className="badge">{channelBadgeText(count)}</span>}
      {manage && <ChannelRowActions channel={channel} />}
    </div>
  );
}
