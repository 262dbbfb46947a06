// The one test of "a JSON object" that answers of the server and gateway frames are read with.

/** An object as JSON has them: not null and not a list. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
