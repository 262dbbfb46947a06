import { expect, test } from "vitest";
import { signInRequest } from "./signIn";

test.each([
  {
    name: "login sends the login and password as typed",
    mode: "login",
    fields: { login: " Vin ", password: "p w", displayName: "x", invite: "y" },
    want: { path: "/auth/login", body: { username: " Vin ", password: "p w" } },
  },
  {
    name: "registration leaves out an empty display name and invite code",
    mode: "register",
    fields: { login: "vin", password: "pw", displayName: "", invite: "" },
    want: { path: "/auth/register", body: { username: "vin", password: "pw" } },
  },
  {
    name: "registration sends a display name and an invite code untrimmed",
    mode: "register",
    fields: { login: "vin", password: "pw", displayName: " Вин ", invite: "Qm7tR2kW " },
    want: { path: "/auth/register", body: { username: "vin", password: "pw", display_name: " Вин ", invite: "Qm7tR2kW " } },
  },
] as const)("$name", ({ mode, fields, want }) => {
  expect(signInRequest(mode, fields)).toEqual(want);
});
