// When the page has shown its first screen: the work that can wait for it starts then.

// A hidden window paints nothing; the waiting work starts after this long all the same.
const HIDDEN_WAIT_MS = 2000;
// A shown window paints; on a busy machine its first paint may take seconds, so this is only a
// safety net against a paint that is never reported.
const SHOWN_WAIT_MS = 15_000;

/**
 * Calls `then` once, in a task after the page's first contentful paint (the first frame with
 * text shown on screen); while the page is hidden, after HIDDEN_WAIT_MS at the latest. Returns a
 * cancel function.
 */
export function afterFirstContentfulPaint(then: () => void): () => void {
  let settled = false;
  let observer: PerformanceObserver | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";
  const armTimer = () => {
    clearTimeout(timer);
    timer = setTimeout(finish, hidden() ? HIDDEN_WAIT_MS : SHOWN_WAIT_MS);
  };
  const stop = () => {
    settled = true;
    observer?.disconnect();
    clearTimeout(timer);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", armTimer);
  };
  function finish() {
    if (settled) return;
    stop();
    then();
  }
  armTimer();
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", armTimer);
  if (typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("paint")) {
    observer = new PerformanceObserver((list) => {
      if (list.getEntriesByName("first-contentful-paint").length > 0) setTimeout(finish, 0);
    });
    observer.observe({ type: "paint", buffered: true });
  } else {
    requestAnimationFrame(() => setTimeout(finish, 0));
  }
  return stop;
}
