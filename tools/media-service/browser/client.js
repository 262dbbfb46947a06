// One LiveKit client per page, driven by the tests through page.evaluate.
/* global LivekitClient */
const { Room, RoomEvent, Track } = LivekitClient;
window.events = [];
let room = null;

function note(kind, detail) {
  window.events.push({ ...detail, kind, at: Date.now() });
}

window.join = async (url, token, options = {}) => {
  room = new Room({ adaptiveStream: options.adaptiveStream ?? false, dynacast: options.dynacast ?? false });
  room.on(RoomEvent.ParticipantConnected, (p) => note("participantConnected", { identity: p.identity }));
  room.on(RoomEvent.ParticipantDisconnected, (p) => note("participantDisconnected", { identity: p.identity }));
  room.on(RoomEvent.TrackPublished, (pub, p) => note("trackPublished", { identity: p.identity, sid: pub.trackSid, trackKind: pub.kind }));
  room.on(RoomEvent.TrackUnpublished, (pub, p) => note("trackUnpublished", { identity: p.identity, sid: pub.trackSid }));
  room.on(RoomEvent.TrackSubscribed, (track, pub, p) => {
    note("trackSubscribed", { identity: p.identity, sid: pub.trackSid, trackKind: track.kind });
    if (track.kind === "video") {
      const element = track.attach();
      element.muted = true;
      element.style.width = "640px";
      document.body.appendChild(element);
      element.requestVideoFrameCallback(() => note("firstFrame", { identity: p.identity, sid: pub.trackSid }));
    } else {
      document.body.appendChild(track.attach());
    }
  });
  room.on(RoomEvent.TrackUnsubscribed, (track, pub, p) => {
    note("trackUnsubscribed", { identity: p.identity, sid: pub.trackSid });
    for (const element of track.detach()) element.remove();
  });
  room.on(RoomEvent.TrackMuted, (pub, p) => note("trackMuted", { identity: p.identity, sid: pub.trackSid }));
  room.on(RoomEvent.TrackUnmuted, (pub, p) => note("trackUnmuted", { identity: p.identity, sid: pub.trackSid }));
  room.on(RoomEvent.ActiveSpeakersChanged, (speakers) => note("speakers", { identities: speakers.map((s) => s.identity) }));
  room.on(RoomEvent.ConnectionQualityChanged, (quality, p) => note("quality", { identity: p.identity, quality }));
  room.on(RoomEvent.DataReceived, (payload, p) => note("data", { identity: p?.identity, text: new TextDecoder().decode(payload) }));
  room.on(RoomEvent.Disconnected, (reason) => note("disconnected", { reason }));
  await room.connect(url, token, { autoSubscribe: options.autoSubscribe ?? true });
  return { sid: room.localParticipant.sid, identity: room.localParticipant.identity };
};

window.publishMicrophone = async (red = true) => {
  await room.localParticipant.setMicrophoneEnabled(true, { echoCancellation: false, noiseSuppression: false, autoGainControl: false }, { dtx: false, red });
  return room.localParticipant.getTrackPublication(Track.Source.Microphone).trackSid;
};

window.publishCamera = async (videoCodec, simulcast = false, width = 640, height = 360) => {
  const encoding = width > 640 ? { maxBitrate: 2_500_000, maxFramerate: 30 } : undefined;
  await room.localParticipant.setCameraEnabled(true, { resolution: { width, height, frameRate: 30 } }, { videoCodec, simulcast, videoEncoding: encoding });
  return room.localParticipant.getTrackPublication(Track.Source.Camera).trackSid;
};

/** The camera as the front end publishes it: the 720p preset, H.264, simulcast, default encodings. */
window.publishAppCamera = async () => {
  await room.localParticipant.setCameraEnabled(true, { resolution: { width: 1280, height: 720, frameRate: 30 } }, { videoCodec: "h264", simulcast: true });
  return room.localParticipant.getTrackPublication(Track.Source.Camera).trackSid;
};

/** A screen share as the front end's browser share starts it with one of its presets. */
window.publishScreen = async (width, height, fps, maxBitrate) => {
  await room.localParticipant.setScreenShareEnabled(
    true,
    { audio: false, resolution: { width, height, frameRate: fps }, contentHint: fps >= 60 ? "motion" : "detail" },
    { videoCodec: "h264", screenShareEncoding: { maxBitrate, maxFramerate: fps }, simulcast: false },
  );
  return room.localParticipant.getTrackPublication(Track.Source.ScreenShare).trackSid;
};

window.unpublishCamera = async () => {
  const publication = room.localParticipant.getTrackPublication(Track.Source.Camera);
  await room.localParticipant.unpublishTrack(publication.track);
};

window.setMicrophoneMuted = async (muted) => {
  const publication = room.localParticipant.getTrackPublication(Track.Source.Microphone);
  if (muted) await publication.mute();
  else await publication.unmute();
};

window.setSubscribed = (identity, subscribed) => {
  const participant = [...room.remoteParticipants.values()].find((p) => p.identity === identity);
  for (const publication of participant.trackPublications.values()) publication.setSubscribed(subscribed);
};

window.sendData = async (text) => {
  await room.localParticipant.publishData(new TextEncoder().encode(text), { reliable: true });
};

window.leave = async () => {
  await room.disconnect();
};

window.remoteParticipants = () =>
  [...room.remoteParticipants.values()].map((p) => ({
    identity: p.identity,
    quality: p.connectionQuality,
    tracks: [...p.trackPublications.values()].map((t) => ({ sid: t.trackSid, name: t.trackName, kind: t.kind, muted: t.isMuted, subscribed: t.isSubscribed })),
  }));

window.activeSpeakers = () => room.activeSpeakers.map((p) => p.identity);

/** Inbound RTP totals of the subscriber connection, by kind. */
window.inbound = async () => {
  const totals = { audio: { packets: 0, bytes: 0 }, video: { packets: 0, bytes: 0, framesDecoded: 0 } };
  for (const participant of room.remoteParticipants.values()) {
    for (const publication of participant.trackPublications.values()) {
      const track = publication.track;
      if (!track || !track.receiver) continue;
      const stats = await track.receiver.getStats();
      stats.forEach((report) => {
        if (report.type !== "inbound-rtp") return;
        const entry = totals[report.kind];
        entry.packets += report.packetsReceived ?? 0;
        entry.bytes += report.bytesReceived ?? 0;
        if (report.kind === "video") entry.framesDecoded += report.framesDecoded ?? 0;
      });
    }
  }
  return totals;
};

/** The strongest frequency of a received audio track, through an analyser. */
window.dominantFrequency = async (identity) => {
  const participant = [...room.remoteParticipants.values()].find((p) => p.identity === identity);
  const publication = [...participant.trackPublications.values()].find((t) => t.kind === "audio" && t.track);
  const context = new AudioContext();
  const source = context.createMediaStreamSource(new MediaStream([publication.track.mediaStreamTrack]));
  const analyser = context.createAnalyser();
  analyser.fftSize = 4096;
  source.connect(analyser);
  await new Promise((r) => setTimeout(r, 800));
  const bins = new Float32Array(analyser.frequencyBinCount);
  analyser.getFloatFrequencyData(bins);
  let best = 0;
  for (let i = 1; i < bins.length; i += 1) if (bins[i] > bins[best]) best = i;
  const result = { frequency: (best * context.sampleRate) / analyser.fftSize, level: bins[best] };
  await context.close();
  return result;
};


/** The subscribed track named `name` of participant `identity`, or undefined. */
function namedTrack(identity, name) {
  const participant = [...room.remoteParticipants.values()].find((p) => p.identity === identity);
  const publication = participant && [...participant.trackPublications.values()].find((t) => t.trackName === name);
  return publication?.track;
}

/**
 * The decoded picture of a received video track: its size, frames decoded so far, and the mean
 * colour of a small square around `at` (fractions of the width and height; the middle unless
 * told), drawn through a canvas. Null before the first frame.
 */
window.videoPicture = async (identity, name, at = [0.5, 0.5]) => {
  const track = namedTrack(identity, name);
  const element = track?.attachedElements[0];
  if (!element || element.videoWidth === 0) return null;
  const canvas = document.createElement("canvas");
  canvas.width = element.videoWidth;
  canvas.height = element.videoHeight;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.drawImage(element, 0, 0);
  const side = 16;
  const left = Math.round(at[0] * canvas.width - side / 2);
  const top = Math.round(at[1] * canvas.height - side / 2);
  const pixels = context.getImageData(left, top, side, side).data;
  const sum = [0, 0, 0];
  for (let i = 0; i < pixels.length; i += 4) for (let c = 0; c < 3; c += 1) sum[c] += pixels[i + c];
  let framesDecoded = 0;
  (await track.receiver.getStats()).forEach((report) => {
    if (report.type === "inbound-rtp") framesDecoded += report.framesDecoded ?? 0;
  });
  return { width: canvas.width, height: canvas.height, framesDecoded, colour: sum.map((v) => Math.round(v / (side * side))) };
};

/**
 * The level (dB) of a received audio track at each of `frequencies`, through an analyser: the
 * power of a few spectra a tenth of a second apart, averaged, so that one late packet does not
 * decide.
 */
window.levelsAt = async (identity, name, frequencies) => {
  const track = namedTrack(identity, name);
  if (!track) return null;
  const context = new AudioContext();
  const analyser = context.createAnalyser();
  analyser.fftSize = 4096;
  context.createMediaStreamSource(new MediaStream([track.mediaStreamTrack])).connect(analyser);
  await new Promise((r) => setTimeout(r, 500));
  const snapshots = 8;
  const power = Object.fromEntries(frequencies.map((f) => [f, 0]));
  const bins = new Float32Array(analyser.frequencyBinCount);
  for (let i = 0; i < snapshots; i += 1) {
    await new Promise((r) => setTimeout(r, 100));
    analyser.getFloatFrequencyData(bins);
    for (const frequency of frequencies) {
      const centre = Math.round((frequency * analyser.fftSize) / context.sampleRate);
      power[frequency] += 10 ** (Math.max(...bins.slice(centre - 2, centre + 3)) / 10) / snapshots;
    }
  }
  await context.close();
  // Digital silence has no level at all; the analyser's own floor stands for it.
  return Object.fromEntries(frequencies.map((f) => [f, Math.max(analyser.minDecibels, 10 * Math.log10(power[f]))]));
};


/** Joins and reports the failure instead of throwing: { ok } or { message, status }. */
window.tryJoin = async (url, token) => {
  try {
    await window.join(url, token);
    return { ok: true };
  } catch (err) {
    return { ok: false, message: String(err.message), status: err.status ?? null, reason: err.reason ?? null };
  }
};
/** What the publisher connection learned from the service's feedback. */
window.publisherFeedback = async () => {
  const pc = room.engine.pcManager.publisher.pc;
  const stats = await pc.getStats();
  const result = { remoteInbound: [], availableOutgoingBitrate: 0, videoTargetBitrate: 0 };
  stats.forEach((report) => {
    if (report.type === "remote-inbound-rtp") result.remoteInbound.push({ kind: report.kind, packetsLost: report.packetsLost, rtt: report.roundTripTime });
    if (report.type === "candidate-pair" && report.nominated) result.availableOutgoingBitrate = report.availableOutgoingBitrate ?? 0;
    if (report.type === "outbound-rtp" && report.kind === "video") result.videoTargetBitrate += report.targetBitrate ?? 0;
  });
  return result;
};

/** Sets the size the received video of `identity` is shown at, as adaptive streaming reads it. */
window.resizeVideos = (width) => {
  for (const element of document.querySelectorAll("video")) element.style.width = `${width}px`;
};

/** What the publisher sends of its video now. */
window.outboundVideo = async () => {
  const stats = await room.engine.pcManager.publisher.pc.getStats();
  let result = null;
  stats.forEach((report) => {
    if (report.type === "outbound-rtp" && report.kind === "video") {
      result = { width: report.frameWidth, height: report.frameHeight, fps: report.framesPerSecond, limitation: report.qualityLimitationReason };
    }
  });
  return result;
};

/** Every video stream the publisher connection sends now (one per simulcast layer). */
window.outboundVideoLayers = async () => {
  const stats = await room.engine.pcManager.publisher.pc.getStats();
  const layers = [];
  stats.forEach((report) => {
    if (report.type === "outbound-rtp" && report.kind === "video") {
      layers.push({
        rid: report.rid ?? "",
        width: report.frameWidth ?? 0,
        height: report.frameHeight ?? 0,
        fps: report.framesPerSecond ?? 0,
        active: report.active,
        targetBitrate: report.targetBitrate ?? 0,
        limitation: report.qualityLimitationReason,
      });
    }
  });
  return layers.sort((a, b) => a.width - b.width);
};

/**
 * What this client receives of the video of participant `identity`: the decoded size, the frames
 * decoded so far, freezes and what went missing on the way.
 */
window.inboundVideo = async (identity) => {
  const participant = [...room.remoteParticipants.values()].find((p) => p.identity === identity);
  const publication = participant && [...participant.trackPublications.values()].find((t) => t.kind === "video" && t.track);
  if (!publication) return null;
  let result = null;
  (await publication.track.receiver.getStats()).forEach((report) => {
    if (report.type !== "inbound-rtp") return;
    result = {
      width: report.frameWidth ?? 0,
      height: report.frameHeight ?? 0,
      framesDecoded: report.framesDecoded ?? 0,
      freezeCount: report.freezeCount ?? 0,
      freezesSeconds: report.totalFreezesDuration ?? 0,
      packetsLost: report.packetsLost ?? 0,
      nackCount: report.nackCount ?? 0,
      pliCount: report.pliCount ?? 0,
    };
  });
  return result;
};

/** The audio level the received track's packets carry (their audio-level header extension). */
window.receivedAudioLevel = (identity) => {
  const participant = [...room.remoteParticipants.values()].find((p) => p.identity === identity);
  const publication = [...participant.trackPublications.values()].find((t) => t.kind === "audio" && t.track);
  const sources = publication.track.receiver.getSynchronizationSources();
  return sources[0]?.audioLevel ?? 0;
};

window.eventsOf = (kind) => window.events.filter((e) => e.kind === kind);

window.ready = true;
