import type { Plugin } from "vite";

// What the built page may load and run. Scripts and styles come only from the page's own files
// (React sets styles through the DOM, which the policy does not govern); WebAssembly may be
// compiled, and audio worklets may come from blob: addresses. The server is whatever address
// the user signs in to, so API calls, the gateway socket, pictures and files may use any
// http(s) and ws(s) address, never file:.
export const contentSecurityPolicy = [
  "default-src 'self'",
  "script-src 'self' blob: 'wasm-unsafe-eval'",
  "style-src 'self'",
  "img-src 'self' http: https: data: blob:",
  "media-src 'self' http: https: data: blob:",
  "font-src 'self' data:",
  "connect-src 'self' http: https: ws: wss:",
  "worker-src 'self' blob:",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

/**
 * Puts the policy first in the built page's head. Only in the build: the development server
 * runs inline scripts and style elements of its own.
 */
export function contentSecurityPolicyTag(): Plugin {
  return {
    name: "velmora-content-security-policy",
    apply: "build",
    transformIndexHtml: () => [
      {
        tag: "meta",
        attrs: { "http-equiv": "Content-Security-Policy", content: contentSecurityPolicy },
        injectTo: "head-prepend",
      },
    ],
  };
}
