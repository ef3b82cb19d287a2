// Bundles the bridge into dist/bundle.cjs, the one script file that the
// application runs with its Node runtime. The Claude Agent SDK stays outside:
// it is loaded at run time from the node_modules carried beside the script.
import { build } from "esbuild";

await build({
  entryPoints: ["src/index.ts"],
  outfile: "dist/bundle.cjs",
  bundle: true,
  platform: "node",
  format: "cjs",
  // The oldest Node the bridge runs on: developers' machines. Releases
  // carry Node 22.
  target: "node20",
  external: ["@anthropic-ai/claude-agent-sdk"],
  sourcemap: false,
  legalComments: "none",
  logLevel: "warning",
});
