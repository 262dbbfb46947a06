// The chat's composer, for an editor inside the list that closes while it holds the focus: the
// focus goes back to where the user types, not to the page's body.

let focusComposerField: (() => void) | null = null;

/** Called by the composer while it is shown; returns the removal. */
export function registerComposerFocus(focus: () => void): () => void {
  focusComposerField = focus;
  return () => {
    if (focusComposerField === focus) focusComposerField = null;
  };
}

export function focusComposer(): void {
  focusComposerField?.();
}
