// A test HOME in which the program runs the coding agent: the checkout's
// built bridge script and the stand-in SDK, placed where the program looks
// for a hand-placed script (<HOME>/.torvaneTool/agent/dist/bundle.cjs). The
// program must be started with its working directory outside the checkout,
// or it finds the checkout's agent/ first; it runs the script with the node
// on PATH.
import { copyFileSync, cpSync, linkSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

// The builders of the SDK messages that the stand-in plays, in the real
// SDK's shapes.
export { conversation, say } from "../../agent/test/fixtures/fake-sdk/messages.mjs";

const root = resolve(new URL(".", import.meta.url).pathname, "../..");

export function placeAgent(home) {
  const agent = join(home, ".torvaneTool/agent");
  mkdirSync(join(agent, "dist"), { recursive: true });
  cpSync(join(root, "agent/dist/bundle.cjs"), join(agent, "dist/bundle.cjs"));
  cpSync(join(root, "agent/test/fixtures/fake-sdk"), join(agent, "node_modules/@anthropic-ai/claude-agent-sdk"), {
    recursive: true,
  });
}

// The checkout's built bridge script with the real SDK and its native
// program, as `make build` installed them in agent/node_modules, placed like
// placeAgent's. The SDK's platform packages are linked rather than copied
// where the file system allows: the native program is a few hundred MB.
export function placeAgentWithRealSdk(home) {
  const agent = join(home, ".torvaneTool/agent");
  mkdirSync(join(agent, "dist"), { recursive: true });
  cpSync(join(root, "agent/dist/bundle.cjs"), join(agent, "dist/bundle.cjs"));
  const from = join(root, "agent/node_modules/@anthropic-ai");
  const to = join(agent, "node_modules/@anthropic-ai");
  cpSync(join(from, "claude-agent-sdk"), join(to, "claude-agent-sdk"), { recursive: true });
  for (const name of readdirSync(from).filter((n) => n.startsWith("claude-agent-sdk-"))) {
    mkdirSync(join(to, name), { recursive: true });
    for (const file of readdirSync(join(from, name))) {
      try {
        linkSync(join(from, name, file), join(to, name, file));
      } catch {
        copyFileSync(join(from, name, file), join(to, name, file));
      }
    }
  }
}

// Replaces a session's stored messages, as the program keeps them: one JSON
// array per session, indented by two spaces.
export function writeStoredMessages(home, sessionId, messages) {
  const dir = join(home, ".torvaneTool/agent/messages");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${sessionId}.json`), JSON.stringify(messages, null, 2), { mode: 0o644 });
}
