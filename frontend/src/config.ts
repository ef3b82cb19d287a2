// Build settings: the default endpoint hosts, given to the page build through
// the environment, with placeholder defaults.
export const DEFAULT_HOSTS = {
  production: import.meta.env.VITE_TORVANE_HOST_PRODUCTION || "ws-api.example.com",
  test: import.meta.env.VITE_TORVANE_HOST_TEST || "ws-api-test.example.com",
  development: import.meta.env.VITE_TORVANE_HOST_DEVELOPMENT || "ws-api-dev.example.com",
} as const;
