import { TokenVerifier } from "livekit-server-sdk";

/** What a valid access token lets its holder do in one room. */
export interface RoomGrant {
  identity: string;
  name: string;
  metadata: string;
  room: string;
  canPublish: boolean;
  canSubscribe: boolean;
  canPublishData: boolean;
}

/** A refused token: the HTTP status and the text the client library shows. */
export class TokenRefusal extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

/** Checks access tokens (JWT, HS256) against the one key pair the service was started with. */
export class TokenChecker {
  private readonly verifier: TokenVerifier;

  constructor(apiKey: string, apiSecret: string) {
    this.verifier = new TokenVerifier(apiKey, apiSecret);
  }

  async check(token: string | null): Promise<RoomGrant> {
    if (!token) throw new TokenRefusal(401, "no permissions to access the room");
    let claims;
    try {
      claims = await this.verifier.verify(token, 0);
    } catch (err) {
      throw new TokenRefusal(401, `invalid token: ${(err as Error).message}`);
    }
    const video = claims.video ?? {};
    const identity = typeof claims.sub === "string" ? claims.sub : "";
    if (!video.roomJoin || !video.room) throw new TokenRefusal(401, "permissions denied: the token grants no room to join");
    if (identity === "") throw new TokenRefusal(401, "invalid token: it names no participant identity");
    // Neither publish nor subscribe set means both, as the token minters document.
    const neither = video.canPublish === undefined && video.canSubscribe === undefined;
    return {
      identity,
      name: typeof claims.name === "string" ? claims.name : "",
      metadata: typeof claims.metadata === "string" ? claims.metadata : "",
      room: video.room,
      canPublish: neither || video.canPublish === true,
      canSubscribe: neither || video.canSubscribe === true,
      canPublishData: video.canPublishData !== false,
    };
  }
}
