// Runs in the viewer's page (the media service's client page): reads the clock painter's code
// from every frame the received video presents and keeps, per frame, when the picture was on the
// sharer's screen and when the viewer received and showed it, all as wall-clock milliseconds.
// The layout numbers are the painter's (clock_painter.cpp).
(() => {
  const BITS = 32;
  const BLOCK = 40;
  const LEFT = 80;
  const TOP = 80;
  const SOURCE_WIDTH = 1920;

  // The page's monotonic clock as wall-clock time: the painter stamps CLOCK_REALTIME, and both
  // run on this machine. Measured once; over a run of a minute the two clocks do not drift apart
  // by anything that matters here.
  const wallOffset = Date.now() - (performance.timeOrigin + performance.now());
  const toWall = (pageTime) => performance.timeOrigin + pageTime + wallOffset;

  let frames = [];
  let unreadable = 0;
  let reading = null;

  /** The code of the picture on `canvas`, or null when the two rows disagree (torn, smeared). */
  function readCode(context) {
    const { data } = context.getImageData(0, 0, BITS * BLOCK, 2 * BLOCK);
    const brightness = (x, y) => {
      // The mean of the block's middle 16 × 16 pixels, away from its blurred edges.
      let sum = 0;
      for (let dy = -8; dy < 8; dy += 2) {
        for (let dx = -8; dx < 8; dx += 2) {
          const at = ((y + dy) * BITS * BLOCK + (x + dx)) * 4;
          sum += data[at] + data[at + 1] + data[at + 2];
        }
      }
      return sum / (64 * 3);
    };
    let code = 0;
    for (let bit = 0; bit < BITS; bit += 1) {
      const x = bit * BLOCK + BLOCK / 2;
      const top = brightness(x, BLOCK / 2);
      const bottom = brightness(x, BLOCK + BLOCK / 2);
      const isOne = top > 128;
      if (isOne === bottom > 128 || Math.abs(top - bottom) < 96) return null;
      code = (code * 2 + (isOne ? 1 : 0)) >>> 0;
    }
    return code;
  }

  window.startReading = () => {
    const video = [...document.querySelectorAll("video")].at(-1);
    if (!video) throw new Error("no video element");
    const canvas = document.createElement("canvas");
    canvas.width = BITS * BLOCK;
    canvas.height = 2 * BLOCK;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    frames = [];
    unreadable = 0;
    const state = { stopped: false };
    reading = state;
    const onFrame = (now, meta) => {
      if (state.stopped) return;
      const scale = video.videoWidth / SOURCE_WIDTH;
      context.drawImage(video, LEFT * scale, TOP * scale, BITS * BLOCK * scale, 2 * BLOCK * scale, 0, 0, BITS * BLOCK, 2 * BLOCK);
      const code = readCode(context);
      if (code === null) {
        unreadable += 1;
      } else {
        const shown = toWall(meta.expectedDisplayTime);
        // The code holds the low 32 bits of the painter's milliseconds.
        const age = (Math.floor(shown) - code) | 0;
        frames.push({
          code,
          glassMs: age + (shown - Math.floor(shown)),
          receivedMs: meta.receiveTime === undefined ? null : shown - toWall(meta.receiveTime),
          decodeMs: meta.processingDuration === undefined ? null : meta.processingDuration * 1000,
          presented: meta.presentedFrames,
          width: meta.width,
          height: meta.height,
        });
      }
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
    return { width: video.videoWidth, height: video.videoHeight };
  };

  window.stopReading = () => {
    if (reading) reading.stopped = true;
    return { frames, unreadable };
  };
})();
