import { AccessToken } from "livekit-server-sdk";
import type { RoomToken } from "./records.ts";

export interface RoomTokenSettings {
  url: string;
  apiKey: string;
  apiSecret: string;
  ttlSeconds: number;
}

export interface RoomGrantRequest {
  room: string;
  identity: string;
  name: string;
}

/** Media-room access tokens for the LiveKit server the service was given. */
export class RoomTokenIssuer {
  constructor(private readonly settings: RoomTokenSettings) {}

  async issue(request: RoomGrantRequest): Promise<RoomToken> {
    const token = new AccessToken(this.settings.apiKey, this.settings.apiSecret, {
      identity: request.identity,
      name: request.name,
      ttl: this.settings.ttlSeconds,
    });
    token.addGrant({
      roomJoin: true,
      room: request.room,
      canPublish: true,
      canSubscribe: true,
      canPublishData: true,
    });
    return { url: this.settings.url, token: await token.toJwt() };
  }
}

/** The identity of a user's screen stream beside the user's own. */
export function streamIdentity(userId: string): string {
  return `${userId}:screen`;
}
