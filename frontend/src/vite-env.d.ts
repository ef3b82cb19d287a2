/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_TORVANE_HOST_PRODUCTION?: string;
  readonly VITE_TORVANE_HOST_TEST?: string;
  readonly VITE_TORVANE_HOST_DEVELOPMENT?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
