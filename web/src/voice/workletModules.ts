// Audio-worklet modules added to a context at most once: the capture context serves every chain
// of the page, and evaluating a processor's module again would register its name twice.
const added = new WeakMap<BaseAudioContext, Map<string, Promise<void>>>();

/** Adds the module to the context's worklet, or waits for the adding already under way. */
export function addWorkletModule(context: BaseAudioContext, url: string): Promise<void> {
  let modules = added.get(context);
  if (!modules) {
    modules = new Map();
    added.set(context, modules);
  }
  let adding = modules.get(url);
  if (!adding) {
    adding = context.audioWorklet.addModule(url);
    // A module that failed to load may be tried again by the next chain.
    adding.catch(() => modules.delete(url));
    modules.set(url, adding);
  }
  return adding;
}
