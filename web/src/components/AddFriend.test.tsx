import { act } from "react";
import type { ServerResponse } from "node:http";
import { afterEach, expect, test, vi } from "vitest";
import { user } from "../../testing/records";
import { renderView, typeInto, type MountedView } from "../../testing/renderView";
import { useServedClient } from "../../testing/servedClient";
import { AddFriend } from "./AddFriend";

const server = useServedClient();
let view: MountedView | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

const shownNames = () => Array.from(view!.container.querySelectorAll(".friend-name")).map((row) => row.textContent);

test.each([
  { name: "a longer text", later: "vint", laterAnswer: [user("u3", { display_name: "Винтор" })], want: ["Винтор @u3_login"] },
  { name: "a text too short to search", later: "v", laterAnswer: null, want: [] },
])("the answer for an older text is dropped after $name", async ({ later, laterAnswer, want }) => {
  const held: ServerResponse[] = [];
  server().respond((request, response) => {
    response.setHeader("content-type", "application/json");
    if (request.url!.endsWith("q=vi")) held.push(response);
    else response.end(JSON.stringify(laterAnswer));
  });
  view = renderView(<AddFriend />);
  const field = view.container.querySelector("input")!;
  typeInto(field, "vi");
  await vi.waitUntil(() => held.length === 1, { timeout: 2000, interval: 5 });
  typeInto(field, later);
  if (laterAnswer) await vi.waitUntil(() => shownNames().length > 0, { timeout: 2000, interval: 5 });

  held[0]!.end(JSON.stringify([user("u2", { display_name: "Виктор" })]));
  await vi.waitUntil(() => held[0]!.writableFinished, { timeout: 2000, interval: 5 });
  // The late answer has had every chance to arrive and be shown.
  await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(shownNames()).toEqual(want);
});
