import { describe, expect, test } from "vitest";
import type { RemoteParticipant, RemoteTrackPublication } from "livekit-client";
import { subscribeDefault } from "./roomPeers";
import { loadLiveKit } from "./trackSources";

await loadLiveKit();

/** A publication that remembers whether it was asked for. */
function publication(source: string) {
  const asked: boolean[] = [];
  return { source, asked, setSubscribed: (on: boolean) => void asked.push(on) };
}

describe("which tracks arrive without watching", () => {
  test.each([
    { identity: "user-1", source: "microphone", taken: true },
    { identity: "user-1", source: "camera", taken: true },
    { identity: "user-1", source: "screen_share", taken: false },
    { identity: "user-1", source: "screen_share_audio", taken: false },
    // A voice published under another source is still the user's voice.
    { identity: "user-1", source: "unknown", taken: true },
    { identity: "user-1", source: "something-else", taken: true },
    { identity: "user-1:screen", source: "microphone", taken: false },
    { identity: "user-1:screen", source: "screen_share", taken: false },
  ])("$source of $identity: taken $taken", ({ identity, source, taken }) => {
    const published = publication(source);
    subscribeDefault(published as unknown as RemoteTrackPublication, { identity } as RemoteParticipant);
    expect(published.asked).toEqual(taken ? [true] : []);
  });
});
