// Rename and delete on a channel row, for managers; their clicks stay off the row.
import { Pencil, Trash } from "lucide-react";
import { deleteChannelAfterConfirm, renameChannelByPrompt } from "../core/channelActions";
import type { Channel } from "../core/types";

export function ChannelRowActions({ channel }: { channel: Channel }) {
  return (
    <span className="row-actions" onClick={(event) => event.stopPropagation()}>
      <button className="icon-btn" title="Переименовать" onClick={() => void renameChannelByPrompt(channel)}>
        <Pencil size={14} />
      </button>
      <button className="icon-btn" title="Удалить" onClick={() => void deleteChannelAfterConfirm(channel, "sidebar")}>
        <Trash size={14} />
      </button>
    </span>
  );
}
