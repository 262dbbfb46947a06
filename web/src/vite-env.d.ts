/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The service's default server, fixed at build time. */
  readonly VITE_SERVER_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
