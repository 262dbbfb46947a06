import { randomBytes } from "node:crypto";

const INVITE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

/** Ids grow with every call, so comparing two ids of equal prefix compares their age. */
export function sequentialId(prefix: string, counter: number): string {
  return prefix + counter.toString(36).padStart(10, "0");
}

export function randomToken(): string {
  return randomBytes(32).toString("base64url");
}

export function inviteCode(): string {
  const bytes = randomBytes(8);
  let code = "";
  for (const byte of bytes) code += INVITE_ALPHABET[byte % INVITE_ALPHABET.length];
  return code;
}

export function randomFileStem(): string {
  return randomBytes(12).toString("hex");
}
