// The media library's track sources as plain values. Only the types come from the library, so the
// first screen does not load it: it arrives with the first join.
import type { Track } from "livekit-client";

export const Source = {
  Microphone: "microphone" as Track.Source.Microphone,
  Camera: "camera" as Track.Source.Camera,
  ScreenShare: "screen_share" as Track.Source.ScreenShare,
  ScreenShareAudio: "screen_share_audio" as Track.Source.ScreenShareAudio,
};
