// The service's answer to a request for a media room: its address and access token.
import type { RoomToken } from "../core/types";

export function isRoomToken(answer: unknown): answer is RoomToken {
  const token = answer as Partial<RoomToken> | null;
  return typeof token?.url === "string" && token.url !== "" && typeof token.token === "string" && token.token !== "";
}
