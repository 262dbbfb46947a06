// Rename and delete on a channel row, for managers; their clicks stay off the row.
import { Pencil, Trash } from "lucide-react";
import { deleteChannel, renameChannel } from "../core/navigation";
import type { Channel } from "../core/types";

export function ChannelRowActions({ channel }: { channel: Channel }) {
  return (
    <span className="row-actions" onClick={(event) => event.stopPropagation()}>
      <button className="icon-btn" title="Переименовать" onClick={() => void renameChannel(channel)}>
        <Pencil size={14} />
      </button>
      <button className="icon-btn" title="Удалить" onClick={() => void deleteChannel(channel)}>
        <Trash size={14} />
      </button>
    </span>
  );
}
