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

/**
 * The answer's bundle limited to the sections the offer bundles. A client that stopped a
 * transceiver offers its section with port 0 outside the bundle; an answer that still bundles it
 * is refused by the browser, and with it every later change of the connection.
 */
export function bundleAsOffered(offer: string, answer: string): string {
  const offered = /\r?\na=group:BUNDLE ([^\r\n]*)/.exec(offer)?.[1]?.split(" ").filter(Boolean);
  if (!offered) return answer;
  return answer.replace(/(\r?\na=group:BUNDLE )([^\r\n]*)/, (_line, head: string, mids: string) =>
    head + mids.split(" ").filter((mid) => offered.includes(mid)).join(" "),
  );
}

/**
 * A client's answer whose rejected sections (port 0) carry the bundle's ICE credentials and no
 * candidates. A browser gives a rejected section credentials of its own; the session applies
 * every section's credentials (a section without any counts as other ones) to the one bundled
 * transport, takes the change for a renomination and drops the path it sends on, so the
 * subscriber receives nothing more. A rejected section carries nothing, whatever it says.
 */
export function rejectedWithBundleIce(sdp: string): string {
  const sections = sdp.split(/\r\n(?=m=)/);
  const live = sections.find((section) => /^m=\w+ [1-9]/.test(section) && /\r\na=ice-ufrag:/.test(section));
  const credentials = live?.split("\r\n").filter((line) => /^a=ice-(ufrag|pwd):/.test(line));
  if (!credentials || credentials.length !== 2) return sdp;
  return sections
    .map((section) => {
      if (!/^m=\w+ 0 /.test(section)) return section;
      const [head, ...lines] = section.split("\r\n");
      const kept = lines.filter((line) => !/^a=(ice-ufrag|ice-pwd|candidate|end-of-candidates)(:|$)/.test(line));
      return [head, ...credentials, ...kept].join("\r\n");
    })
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
