/**
 * Changes to a client's offer before the session reads it. Some clients (GStreamer's webrtcbin)
 * offer the later sections of a bundle as "bundle-only" with port 0; they are live, so they get
 * the placeholder port that the first section uses.
 */
export function acceptBundleOnly(sdp: string): string {
  const sections = sdp.split(/\r\n(?=m=)/);
  return sections
    .map((section) =>
      section.startsWith("m=") && /\r\na=bundle-only/.test(section) ? section.replace(/^m=(\w+) 0 /, "m=$1 9 ") : section,
    )
    .join("\r\n");
}

/** The kinds of the offer's sections that ask only to receive, in order. */
export function receiveOnlyKinds(sdp: string): ("audio" | "video")[] {
  const kinds: ("audio" | "video")[] = [];
  for (const section of sdp.split(/\r\n(?=m=)/)) {
    const kind = /^m=(audio|video) /.exec(section)?.[1] as "audio" | "video" | undefined;
    if (kind && /\r\na=recvonly/.test(section)) kinds.push(kind);
  }
  return kinds;
}

/** Whether the text looks like a session description at all. */
export function looksLikeSdp(sdp: unknown): sdp is string {
  return typeof sdp === "string" && sdp.startsWith("v=0") && /\r?\nm=/.test(sdp);
}
