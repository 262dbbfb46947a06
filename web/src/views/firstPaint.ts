// When the page has shown its first screen: the work that can wait for it starts then.

// A hidden window paints nothing; the waiting work starts after this long all the same.
const LONGEST_WAIT_MS = 2000;

/**
 * Calls `then` once, in a task after the page's first contentful paint (the first frame with
 * text shown on screen), or after LONGEST_WAIT_MS at the latest. Returns a cancel function.
 */
export function afterFirstContentfulPaint(then: () => void): () => void {
  let settled = false;
  let observer: PerformanceObserver | undefined;
  const finish = () => {
    if (settled) return;
    settled = true;
    observer?.disconnect();
    clearTimeout(timer);
    then();
  };
  const timer = setTimeout(finish, LONGEST_WAIT_MS);
  if (typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("paint")) {
    observer = new PerformanceObserver((list) => {
      if (list.getEntriesByName("first-contentful-paint").length > 0) setTimeout(finish, 0);
    });
    observer.observe({ type: "paint", buffered: true });
  } else {
    requestAnimationFrame(() => setTimeout(finish, 0));
  }
  return () => {
    settled = true;
    observer?.disconnect();
    clearTimeout(timer);
  };
}
