// One group of the guild's channels (text or voice), collapsible, with drag-to-move for managers.
import { useMemo, useState } from "react";
import { ChevronDown, Plus } from "lucide-react";
import { appStore } from "../core/appStore";
import { moveChannel } from "../core/channelActions";
import { channelsOfKind, dropTargetIndex, guildRights } from "../core/navigation";
import type { Channel, ChannelKind } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { TextChannelRow } from "./TextChannelRow";
import { VoiceChannelRow } from "./VoiceChannelRow";

export function ChannelGroup({ title, kind }: { title: string; kind: ChannelKind }) {
  const guild = useAppStore((state) => (state.currentGuild ? state.guilds[state.currentGuild] : undefined));
  const meId = useAppStore((state) => state.me?.id);
  const [collapsed, setCollapsed] = useState(false);
  const [dragged, setDragged] = useState<string | null>(null);
  const channels = guild?.channels;
  const rows = useMemo(() => channelsOfKind(channels, kind), [channels, kind]);
  const manage = guildRights(guild, meId).manage;

  const onDrop = (target: Channel) => {
    if (dragged === null || dragged === target.id || !guild) return;
    const position = dropTargetIndex(guild, target.id);
    setDragged(null);
    void moveChannel(dragged, position);
  };
  const dragProps = {
    onDragStart: (channel: Channel) => setDragged(channel.id),
    onDrop,
    // A drag that ends anywhere else leaves nothing behind to be moved by a later drop.
    onDragEnd: () => setDragged(null),
  };

  return (
    <div className="ch-group">
      <div className="ch-group-head">
        <button onClick={() => setCollapsed((value) => !value)}>
          <ChevronDown size={12} className={collapsed ? "rot-90" : undefined} />
          {title}
        </button>
        {manage && guild && (
          <button
            className="icon-btn"
            title="Создать канал"
            onClick={() => appStore.setState({ modal: { kind: "createChannel", guildId: guild.id, channelKind: kind } })}
          >
            <Plus size={16} />
          </button>
        )}
      </div>
      {kind === "text"
        ? !collapsed && rows.map((channel) => <TextChannelRow key={channel.id} channel={channel} manage={manage} {...dragProps} />)
        : rows.map((channel) => (
            <VoiceChannelRow key={channel.id} channel={channel} manage={manage} {...dragProps} />
          ))}
    </div>
  );
}
