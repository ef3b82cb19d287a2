// A test HOME in which the program runs the coding agent: the checkout's
// built bridge script and the stand-in SDK, placed where the program looks
// for a hand-placed script (<HOME>/.torvaneTool/agent/dist/bundle.cjs). The
// program must be started with its working directory outside the checkout,
// or it finds the checkout's agent/ first; it runs the script with the node
// on PATH.
import { cpSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

const root = resolve(new URL(".", import.meta.url).pathname, "../..");

export function placeAgent(home) {
  const agent = join(home, ".torvaneTool/agent");
  mkdirSync(join(agent, "dist"), { recursive: true });
  cpSync(join(root, "agent/dist/bundle.cjs"), join(agent, "dist/bundle.cjs"));
  cpSync(join(root, "agent/test/fixtures/fake-sdk"), join(agent, "node_modules/@anthropic-ai/claude-agent-sdk"), {
    recursive: true,
  });
}

// Replaces a session's stored messages, as the program keeps them: one JSON
// array per session, indented by two spaces.
export function writeStoredMessages(home, sessionId, messages) {
  const dir = join(home, ".torvaneTool/agent/messages");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${sessionId}.json`), JSON.stringify(messages, null, 2), { mode: 0o644 });
}
