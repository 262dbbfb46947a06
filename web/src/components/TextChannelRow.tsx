import { Hash } from "lucide-react";
import { channelBadgeText, openChannel } from "../core/navigation";
import { useAppStore } from "../hooks/useStores";
import { ChannelRowActions } from "./ChannelRowActions";
import { channelRowDragProps, type ChannelRowProps } from "./channelRowDrag";

export function TextChannelRow(props: ChannelRowProps) {
  const { channel, manage } = props;
  const active = useAppStore((state) => state.currentChannel[channel.guild_id] === channel.id);
  const count = useAppStore((state) => state.unread[channel.id] ?? 0);
  return (
    <div
      className={"ch-row" + (active ? " active" : "") + (count > 0 ? " unread" : "")}
      {...channelRowDragProps(props)}
      onClick={() => openChannel(channel)}
    >
      <Hash size={18} className="ch-icon" />
      <span className="ch-name">{channel.name}</span>
      {count > 0 && !active && <span className="badge">{channelBadgeText(count)}</span>}
      {manage && <ChannelRowActions channel={channel} />}
    </div>
  );
}
