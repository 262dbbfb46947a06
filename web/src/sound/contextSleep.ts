// Keeps an audio context asleep while nothing needs it and awake while something does. A running
// context keeps its audio thread waking about a hundred times a second, sound or no sound. The
// changes go one at a time: a suspend asked for while a resume is still under way is answered at
// once and then undone by the resume, which would leave the context running for nothing.

/** Returns the function to call whenever what `needed` answers may have changed. */
export function sleepWhenUnneeded(context: AudioContext, needed: () => boolean): () => void {
  let changing = false;
  const settle = (): void => {
    if (changing || context.state === "closed") return;
    const wanted = needed();
    if ((context.state === "running") === wanted) return;
    changing = true;
    (wanted ? context.resume() : context.suspend()).then(
      () => {
        changing = false;
        settle();
      },
      // A context that cannot change now is left as it is until the next call.
      () => {
        changing = false;
      },
    );
  };
  return settle;
}
