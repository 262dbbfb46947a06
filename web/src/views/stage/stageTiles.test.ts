import { describe, expect, test } from "vitest";
import { callTiles, channelTiles, countClass, stageLayout, type StageTile, type TileRoom } from "./stageTiles";
import { defaultPeer } from "../../voice/roomPeers";
import type { VoicePeer } from "../../voice/voiceStore";
import { call, user, voiceState } from "../../../testing/records";

// Tracks only need an identity here; the views hand them to video elements.
const track = (name: string) => ({ id: name }) as unknown as MediaStreamTrack;
const CAM_A = track("cam-a");
const SCREEN_A = track("screen-a");
const MY_CAM = track("my-cam");
const MY_SCREEN = track("my-screen");
const NATIVE_ME = track("native-me");

const people = { meId: "me", users: { me: user("me"), a: user("a"), b: user("b") } };

function room(change: Partial<TileRoom> = {}): TileRoom {
  return { peers: {}, localCamera: null, localScreen: null, selfSpeaking: false, muted: false, deafened: false, focus: null, ...change };
}

function peer(id: string, change: Partial<VoicePeer> = {}): VoicePeer {
  return { ...defaultPeer(id), micMuted: false, ...change };
}

/** A tile reduced to what a case checks. */
function brief(tile: StageTile) {
  return {
    key: tile.key,
    track: tile.track ? (tile.track as unknown as { id: string }).id : null,
    speaking: tile.speaking,
    muted: tile.muted,
    deafened: tile.deafened,
    self: tile.self,
    local: tile.local,
    canWatch: tile.canWatch,
  };
}

const cam = (key: string, change: Partial<ReturnType<typeof brief>> = {}) => ({
  key, track: null, speaking: false, muted: false, deafened: false, self: false, local: false, canWatch: false, ...change,
});

describe("the tiles of a voice channel", () => {
  const cases: [string, ReturnType<typeof voiceState>[], TileRoom, ReturnType<typeof brief>[]][] = [
    [
      "before the server confirms the join the own tile shows, last",
      [voiceState("a", "c")],
      room({ peers: { a: peer("a") } }),
      [cam("a:cam"), cam("me:cam", { self: true })],
    ],
    [
      "occupants keep the server's order; the own user is not repeated",
      [voiceState("b", "c"), voiceState("me", "c"), voiceState("a", "c")],
      room(),
      [cam("b:cam"), cam("me:cam", { self: true }), cam("a:cam")],
    ],
    [
      "the server's mute wins over the room's microphone; a peer in the room but not in the channel has no tile",
      [voiceState("a", "c", { muted: false })],
      room({ peers: { a: peer("a", { micMuted: true }), b: peer("b", { micMuted: true }) } }),
      [cam("a:cam"), cam("me:cam", { self: true })],
    ],
    [
      "the own tile: camera, speaking from the gate, deafened shows muted too",
      [voiceState("me", "c")],
      room({ localCamera: MY_CAM, selfSpeaking: true, deafened: true }),
      [cam("me:cam", { self: true, track: "my-cam", speaking: true, muted: true, deafened: true })],
    ],
    [
      "a peer's camera, speaking and the server's deafened",
      [voiceState("a", "c", { muted: true, deafened: true }), voiceState("me", "c")],
      room({ peers: { a: peer("a", { camera: CAM_A, speaking: true }) } }),
      [cam("a:cam", { track: "cam-a", speaking: true, muted: true, deafened: true }), cam("me:cam", { self: true })],
    ],
    [
      "a stream not watched offers watching; a watched one without its track yet shows the avatar",
      [voiceState("a", "c"), voiceState("b", "c"), voiceState("me", "c")],
      room({ peers: { a: peer("a", { screenAvailable: true }), b: peer("b", { screenAvailable: true, watching: true }) } }),
      [cam("a:cam"), cam("a:screen", { canWatch: true }), cam("b:cam"), cam("b:screen"), cam("me:cam", { self: true })],
    ],
    [
      "a received stream plays; its tile never speaks or shows muted",
      [voiceState("a", "c", { muted: true }), voiceState("me", "c")],
      room({ peers: { a: peer("a", { speaking: true, screen: SCREEN_A, screenAvailable: true, watching: true }) } }),
      [cam("a:cam", { speaking: true, muted: true }), cam("a:screen", { track: "screen-a" }), cam("me:cam", { self: true })],
    ],
    [
      "the own browser share plays at once and is local",
      [voiceState("me", "c")],
      room({ localScreen: MY_SCREEN }),
      [cam("me:cam", { self: true }), cam("me:screen", { self: true, track: "my-screen", local: true })],
    ],
    [
      "the own native stream comes back as the own peer entry and offers watching",
      [voiceState("me", "c")],
      room({ peers: { me: peer("me", { screenAvailable: true }) } }),
      [cam("me:cam", { self: true }), cam("me:screen", { self: true, canWatch: true })],
    ],
    [
      "the own native stream once watched is not local",
      [voiceState("me", "c")],
      room({ peers: { me: peer("me", { screenAvailable: true, screen: NATIVE_ME, watching: true }) } }),
      [cam("me:cam", { self: true }), cam("me:screen", { self: true, track: "native-me" })],
    ],
  ];
  test.each(cases)("%s", (_name, occupants, state, expected) => {
    expect(channelTiles(occupants, people, state).map(brief)).toEqual(expected);
  });

  test("tiles carry their users, and an unknown user stays absent", () => {
    const tiles = channelTiles([voiceState("ghost", "c")], people, room());
    expect(tiles.map((t) => t.user?.id)).toEqual([undefined, "me"]);
  });
});

describe("the tiles of a direct call", () => {
  const cases: [string, ReturnType<typeof call> | undefined, TileRoom, ReturnType<typeof brief>[], boolean][] = [
    ["the partner neither present nor rung: the own tile alone", call("d", { participants: ["me"], ringing: [] }), room(), [cam("me:cam", { self: true })], false],
    [
      "the partner rung and not joined: a ringing tile in the partner's place",
      call("d", { participants: ["me"], ringing: ["a"] }),
      room(),
      [cam("me:cam", { self: true }), cam("a:cam")],
      true,
    ],
    [
      "the partner present in the room: muted from the room, never deafened",
      call("d", { participants: ["me"], ringing: ["a"] }),
      room({ peers: { a: peer("a", { micMuted: true, camera: CAM_A }) } }),
      [cam("me:cam", { self: true }), cam("a:cam", { track: "cam-a", muted: true })],
      false,
    ],
    [
      "the partner a participant before the room has them",
      call("d", { participants: ["me", "a"] }),
      room(),
      [cam("me:cam", { self: true }), cam("a:cam")],
      false,
    ],
    [
      "no call record: only what the room shows",
      undefined,
      room({ peers: { a: peer("a", { screenAvailable: true }) } }),
      [cam("me:cam", { self: true }), cam("a:cam"), cam("a:screen", { canWatch: true })],
      false,
    ],
    [
      "streams follow their person as on the voice stage",
      call("d", { participants: ["me", "a"] }),
      room({ localScreen: MY_SCREEN, peers: { a: peer("a", { screenAvailable: true, screen: SCREEN_A, watching: true }) } }),
      [cam("me:cam", { self: true }), cam("me:screen", { self: true, track: "my-screen", local: true }), cam("a:cam"), cam("a:screen", { track: "screen-a" })],
      false,
    ],
  ];
  test.each(cases)("%s", (_name, state, voice, expected, ringing) => {
    const result = callTiles("a", state, people, voice);
    expect(result.tiles.map(brief)).toEqual(expected);
    expect(result.partnerRinging).toBe(ringing);
  });
});

describe("focus and the grid", () => {
  const tiles = channelTiles(
    [voiceState("a", "c"), voiceState("me", "c")],
    people,
    room({ localScreen: MY_SCREEN, peers: { a: peer("a", { screenAvailable: true }) } }),
  );
  const cases: [string, string | null, string | null, string[]][] = [
    ["no focus: every tile in the grid", null, null, ["a:cam", "a:screen", "me:cam", "me:screen"]],
    ["a focused tile leaves the others in the strip", "a:cam", "a:cam", ["a:screen", "me:cam", "me:screen"]],
    ["\"me:screen\" is the own share's tile", "me:screen", "me:screen", ["a:cam", "a:screen", "me:cam"]],
    ["a focus whose tile is gone focuses nothing", "b:screen", null, ["a:cam", "a:screen", "me:cam", "me:screen"]],
  ];
  test.each(cases)("%s", (_name, focus, focusedKey, others) => {
    const layout = stageLayout(tiles, focus, "me");
    expect(layout.focused?.key ?? null).toBe(focusedKey);
    expect(layout.others.map((t) => t.key)).toEqual(others);
  });

  test("the count class is capped at nine and is n0 for an empty strip", () => {
    expect([0, 1, 2, 9, 10, 40].map(countClass)).toEqual(["n0", "n1", "n2", "n9", "n9", "n9"]);
  });
});
