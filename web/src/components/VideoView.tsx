// One media track playing in a video element. It is always silent: voices reach the ear through
// the room's own audio elements.
import { useEffect, useRef, type CSSProperties } from "react";

export interface VideoViewProps {
  track: MediaStreamTrack | null;
  mirror?: boolean;
  contain?: boolean;
  style?: CSSProperties;
}

export function VideoView({ track, mirror, contain, style }: VideoViewProps) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const video = ref.current;
    if (!video || !track) return;
    video.srcObject = new MediaStream([track]);
    // Autoplay of a silent element is allowed; a refusal only leaves the picture still.
    video.play?.()?.catch(() => {});
    return () => {
      video.srcObject = null;
    };
  }, [track]);
  const className = [mirror ? "mirror" : "", contain ? "contain" : ""].filter(Boolean).join(" ");
  return <video ref={ref} className={className || undefined} style={style} autoPlay playsInline muted />;
}
