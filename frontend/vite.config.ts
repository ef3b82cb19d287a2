import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The page runs under "style-src 'self'", which refuses <style> elements
// created at run time. Radix's scroll lock adds one through
// react-style-singleton; this stand-in applies the same rules through a
// constructed stylesheet instead.
const cspStyleSingleton = fileURLToPath(new URL("./src/lib/cspStyleSingleton.ts", import.meta.url));

// What the page answers under the policy the shells send.
const contentSecurityPolicy =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; " +
  "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'";

export default defineConfig({
  plugins: [react()],
  base: "/",
  resolve: {
    alias: [{ find: /^react-style-singleton$/, replacement: cspStyleSingleton }],
  },
  build: {
    assetsDir: "assets",
    // Fonts and images stay files: "font-src 'self'" refuses data: fonts.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  preview: {
    headers: { "Content-Security-Policy": contentSecurityPolicy },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Screens are driven through user-event keystroke by keystroke; on a
    // busy two-core machine one such test takes several seconds.
    testTimeout: 20000,
  },
});
