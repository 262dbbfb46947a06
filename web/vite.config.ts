/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { contentSecurityPolicyTag } from "./contentSecurityPolicy";
import { fontPreloadTags } from "./fontPreload";

// The desktop web view is Chromium 102 (Qt WebEngine 6.4); the bundle must run there.
// The service's default server comes from VITE_SERVER_URL at build time (see src/core/serverApi.ts).
export default defineConfig({
  plugins: [react(), contentSecurityPolicyTag(), fontPreloadTags()],
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "jsdom",
    environmentOptions: { jsdom: { url: "http://127.0.0.1/" } },
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
  },
});
