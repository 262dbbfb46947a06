import { randomBytes } from "node:crypto";

/** A server id with the prefix the client library expects ("PA_", "TR_", "RM_"). */
export function newSid(prefix: "PA_" | "TR_" | "RM_"): string {
  return prefix + randomBytes(6).toString("base64url");
}
