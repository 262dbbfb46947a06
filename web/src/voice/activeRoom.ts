// The room of the current join: set before it connects, cleared when it is left. The one piece of
// room state the voice modules share outside the store.
import type { Room } from "livekit-client";

let room: Room | null = null;

export function activeRoom(): Room | null {
  return room;
}

export function setActiveRoom(next: Room | null): void {
  room = next;
}
