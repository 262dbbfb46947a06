import type { Plugin } from "vite";

// The subsets of the typeface that every first screen draws: Russian text with Latin letters,
// digits and punctuation.
const firstScreenFaces = [/\/inter-cyrillic-wght-normal-[^/]*\.woff2$/, /\/inter-latin-wght-normal-[^/]*\.woff2$/];

/**
 * Asks for the typeface's first-screen files while the entry module is still loading. A face
 * that arrives after the first layout makes the engine lay out and repaint the whole page again
 * (and draw every layer anew); one that is already there is used from the first frame on.
 */
export function fontPreloadTags(): Plugin {
  return {
    name: "velmora-font-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (_html, context) =>
        Object.keys(context.bundle ?? {})
          .map((fileName) => "/" + fileName)
          .filter((path) => firstScreenFaces.some((face) => face.test(path)))
          .sort()
          .map((href) => ({
            tag: "link",
            attrs: { rel: "preload", as: "font", type: "font/woff2", href, crossorigin: "" },
            injectTo: "head" as const,
          })),
    },
  };
}
