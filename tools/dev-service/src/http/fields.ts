import { ApiError, errorTexts } from "./apiError.ts";
import type { JsonObject } from "./body.ts";

// Small readers for body fields: each refuses a wrong type with 400 and the given text.

export function requireString(body: JsonObject, key: string, missingText: string = errorTexts.badJson): string {
  const value = body[key];
  if (typeof value !== "string") throw new ApiError(400, missingText);
  return value;
}

export function optionalString(body: JsonObject, key: string): string | undefined {
  const value = body[key];
  if (value === undefined) return undefined;
  if (typeof value !== "string") throw new ApiError(400, errorTexts.badJson);
  return value;
}

export function has(body: JsonObject, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(body, key);
}
