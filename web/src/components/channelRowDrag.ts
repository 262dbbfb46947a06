// Drag-to-move of a channel row: what both kinds of row put on their element.
import type { DragEvent } from "react";
import type { Channel } from "../core/types";

export interface ChannelRowProps {
  channel: Channel;
  manage: boolean;
  onDragStart: (channel: Channel) => void;
  onDrop: (channel: Channel) => void;
  onDragEnd: () => void;
}

export function channelRowDragProps({ channel, manage, onDragStart, onDrop, onDragEnd }: ChannelRowProps) {
  return {
    draggable: manage,
    onDragStart: () => onDragStart(channel),
    // Without this the row refuses drops.
    onDragOver: (event: DragEvent) => event.preventDefault(),
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      onDrop(channel);
    },
    onDragEnd,
  };
}
