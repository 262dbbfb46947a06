// Every call of the server ends: a server that never answers, stops sending half-way, dribbles
// its answer byte by byte or sends without end is cut off, and the caller gets a clear text.

export const NETWORK_ERROR_TEXT = "Сервер недоступен. Проверь адрес и интернет.";
export const NO_ANSWER_TEXT = "Сервер не отвечает. Попробуй ещё раз.";
export const UNREADABLE_ANSWER_TEXT = "Сервер прислал ответ, который не удалось прочитать.";

export interface CallBounds {
  /** From sending the request to the head of the answer. */
  answerWaitMs: number;
  /** Longest pause between two pieces of an answer, or of an upload's bytes. */
  stallMs: number;
  /** The whole of one API call, redirects and body included; uploads have none while bytes flow. */
  totalMs: number;
  /** The largest answer read; every answer of the API is a small JSON text. */
  maxAnswerBytes: number;
}

/** The bounds in force; tests shorten them. */
export const callBounds: CallBounds = {
  answerWaitMs: 30_000,
  stallMs: 30_000,
  totalMs: 60_000,
  maxAnswerBytes: 16 * 1024 * 1024,
};

export interface BoundedAnswer {
  status: number;
  /** The whole body as text, or null when it was cut off or too large to read. */
  text: string | null;
}

/** A timer that can be pushed back; `fire` runs once when it runs out. */
function watchdog(fire: () => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    arm(ms: number) {
      clearTimeout(timer);
      timer = setTimeout(fire, ms);
    },
    stop() {
      clearTimeout(timer);
    },
  };
}

/**
 * One fetch within `callBounds`. Rejects with NETWORK_ERROR_TEXT when the request fails, with
 * NO_ANSWER_TEXT when a bound runs out; a body cut off or over the size limit gives `text: null`.
 */
export async function boundedFetch(url: string, init: RequestInit): Promise<BoundedAnswer> {
  const controller = new AbortController();
  let timedOut = false;
  const expire = () => {
    timedOut = true;
    controller.abort();
  };
  const pause = watchdog(expire);
  const total = watchdog(expire);
  total.arm(callBounds.totalMs);
  pause.arm(callBounds.answerWaitMs);
  try {
    let response: Response;
    try {
      response = await fetch(url, { ...init, signal: controller.signal });
    } catch {
      throw new Error(timedOut ? NO_ANSWER_TEXT : NETWORK_ERROR_TEXT);
    }
    pause.arm(callBounds.stallMs);
    const text = await readBody(response, () => pause.arm(callBounds.stallMs), controller);
    if (timedOut) throw new Error(NO_ANSWER_TEXT);
    return { status: response.status, text };
  } finally {
    pause.stop();
    total.stop();
  }
}

async function readBody(response: Response, onBytes: () => void, controller: AbortController): Promise<string | null> {
  if (response.body === null) return "";
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > callBounds.maxAnswerBytes) {
        controller.abort();
        return null;
      }
      pieces.push(value);
      onBytes();
    }
  } catch {
    // Cut off mid-way, or stopped by a bound: what arrived is not the answer.
    return null;
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.byteLength;
  }
  return new TextDecoder().decode(whole);
}

export type UploadEnd = "stalled" | "too-big";

/**
 * Keeps an upload bounded by its flow: every sign of bytes moving (sending progress, the
 * answer's head and pieces) pushes the stall bound back, so a large file may take as long as it
 * needs while a silent connection is given up. Calls `stop` with the reason, once.
 */
export function watchUpload(request: XMLHttpRequest, stop: (why: UploadEnd) => void): () => void {
  let ended = false;
  const end = (why: UploadEnd) => {
    if (ended) return;
    ended = true;
    pause.stop();
    stop(why);
  };
  const pause = watchdog(() => end("stalled"));
  const moved = () => pause.arm(callBounds.stallMs);
  request.upload.addEventListener("loadstart", moved);
  request.upload.addEventListener("progress", moved);
  request.upload.addEventListener("load", moved);
  request.addEventListener("readystatechange", moved);
  request.addEventListener("progress", (event) => {
    if (event.loaded > callBounds.maxAnswerBytes) end("too-big");
    else moved();
  });
  pause.arm(callBounds.answerWaitMs);
  return () => {
    ended = true;
    pause.stop();
  };
}
