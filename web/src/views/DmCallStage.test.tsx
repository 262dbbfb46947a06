import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { appStore, initialAppState } from "../core/appStore";
import { initialVoiceState, voiceStore } from "../voice/voiceStore";
import { defaultPeer } from "../voice/roomPeers";
import type { CallState } from "../core/types";
import { call, user } from "../../testing/records";
import { buttonTexts, renderView, type MountedView } from "../../testing/renderView";

const calls = vi.hoisted(() => ({ joined: [] as [string, boolean | undefined][], declined: [] as string[] }));

vi.mock("../voice/voiceRoom", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../voice/voiceRoom")>()),
  joinDmCall: async (dmId: string, camera?: boolean) => void calls.joined.push([dmId, camera]),
}));
vi.mock("../core/callActions", () => ({ declineCall: (dmId: string) => void calls.declined.push(dmId) }));

const { DmCallStage } = await import("./DmCallStage");

let view: MountedView | undefined;

beforeEach(() => {
  calls.joined.length = 0;
  calls.declined.length = 0;
  appStore.setState({ ...initialAppState(), me: user("me"), users: { me: user("me"), p: user("p", { display_name: "Партнёр" }) } }, true);
  voiceStore.setState(initialVoiceState(), true);
});
afterEach(() => {
  view?.unmount();
  view = undefined;
});

const $ = (selector: string) => view!.container.querySelector<HTMLElement>(selector);

function show(state: CallState | null): void {
  if (state) appStore.setState({ calls: { [state.dm_id]: state } });
  view = renderView(<DmCallStage dmId="d" partnerId="p" />);
}

describe("the call area of a conversation the user's room is not in", () => {
  test("no call: nothing at all", () => {
    show(null);
    expect(view!.container.innerHTML).toBe("");
  });

  test("a call ringing the user: answer without the camera, or decline", () => {
    show(call("d", { caller: "p", participants: ["p"], ringing: ["me"] }));
    expect($(".call-banner b")!.textContent).toBe("Партнёр");
    expect($(".call-banner .muted")!.textContent).toBe("звонит тебе…");
    expect(buttonTexts($(".call-banner")!)).toEqual(["Ответить", ""]);
    act(() => $(".call-banner .btn.primary")!.click());
    act(() => $(".call-banner .btn.danger")!.click());
    expect(calls.joined).toEqual([["d", undefined]]);
    expect(calls.declined).toEqual(["d"]);
  });

  test("a call the user is not rung for: join it", () => {
    show(call("d", { caller: "p", participants: ["p"], ringing: [] }));
    expect($(".call-banner .muted")!.textContent).toBe("в звонке");
    expect(buttonTexts($(".call-banner")!)).toEqual(["Присоединиться"]);
  });

  test("the user in another call is still offered this one", () => {
    voiceStore.setState({ state: "connected", dmId: "other" });
    show(call("d", { caller: "p", participants: ["p"], ringing: ["me"] }));
    expect($(".call-banner .muted")!.textContent).toBe("звонит тебе…");
  });

  test("signed out: nothing, even with a call", () => {
    appStore.setState({ me: null });
    show(call("d", { caller: "p", participants: ["p"], ringing: ["me"] }));
    expect(view!.container.innerHTML).toBe("");
  });
});

describe("the call stage once the user is in the call", () => {
  test("the partner being rung is a ringing tile without controls; once present, a tile of its own", () => {
    voiceStore.setState({ state: "connected", dmId: "d" });
    show(call("d", { participants: ["me"], ringing: ["p"] }));
    expect($(".call-banner")).toBeNull();
    expect($(".call-tiles")!.className).toBe("tiles call-tiles n2");
    const ringing = $(".ringing-tile")!;
    expect(ringing.querySelector(".tile-label")!.textContent).toBe("Вызов… Партнёр");
    expect(ringing.querySelector(".tile-actions, .tile-volume")).toBeNull();
    expect($(".stage-controls")).not.toBeNull();

    act(() => voiceStore.setState({ peers: { p: { ...defaultPeer("p"), micMuted: true } } }));
    expect($(".ringing-tile")).toBeNull();
    const partner = $('[data-key="p:cam"]')!;
    expect(partner.querySelector(".tile-label")!.textContent).toBe("Партнёр");
    expect(partner.querySelector(".tile-label svg.red")).not.toBeNull();
    expect(partner.querySelector(".tile-volume")).not.toBeNull();
  });

  test("the partner neither present nor rung: the own tile alone", () => {
    voiceStore.setState({ state: "connected", dmId: "d" });
    show(call("d", { participants: ["me"], ringing: [] }));
    expect(Array.from(view!.container.querySelectorAll(".tile")).map((t) => (t as HTMLElement).dataset.key)).toEqual(["me:cam"]);
    expect($(".call-tiles")!.className).toBe("tiles call-tiles n1");
  });
});
