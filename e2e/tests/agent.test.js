// The coding agent through browser mode's bridge, as a page script drives
// it: warm-up, a session, a streamed turn with a tool call, the stored chat.
// The agent runs the real bridge script under this machine's node, against a
// stand-in SDK placed where the program looks for a hand-placed script.
import { test } from "node:test";
import assert from "node:assert/strict";
import { placeAgent } from "../lib/agent_home.js";
import { makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";

async function waitFor(check, what, ms = 30000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test("a turn driven through the bridge streams its events and is stored", async () => {
  const home = makeHome();
  placeAgent(home.dir);
  const app = await startApp({ home: home.dir, cwd: home.dir, env: { SHELL: "/bin/sh" } });
  const bridge = openBridge(app);
  try {
    await bridge.opened;
    const named = (name) => bridge.events.filter((e) => e.event === name).map((e) => e.data);
    await waitFor(async () => (await bridge.call("GetAgentWarmupStatus")).result.status === "ready", "warm-up");

    const session = (await bridge.call("CreateAgentSession", [{ workingDirectory: home.dir }])).result;
    assert.equal(session.title, "新会话");
    const prompt = JSON.stringify({
      steps: [
        { yield: { type: "system", subtype: "init", session_id: "sdk-e2e" } },
        {
          yield: {
            type: "stream_event",
            event: { type: "content_block_delta", delta: { type: "text_delta", text: "Looking" } },
          },
        },
        {
          yield: {
            type: "assistant",
            message: { content: [{ type: "tool_use", name: "Read", input: { file_path: "a.txt" } }] },
          },
        },
        { yield: { type: "tool_use_summary", tool_name: "Read", output: "contents" } },
        { yield: { type: "result", subtype: "success", result: "Done." } },
      ],
    });
    const sent = await bridge.call("SendAgentMessage", [session.id, prompt]);
    assert.equal(sent.error, undefined);
    await waitFor(() => named("agent:run.completed").length === 1, "the turn's end");

    assert.deepEqual(named("agent:session.resumed"), [
      { agentSessionId: "sdk-e2e", sessionId: session.id, type: "session.resumed" },
    ]);
    assert.deepEqual(named("agent:message.delta"), [{ data: "Looking", sessionId: session.id, type: "message.delta" }]);
    assert.deepEqual(named("agent:tool.started"), [
      { input: '{"file_path":"a.txt"}', sessionId: session.id, toolName: "Read", type: "tool.started" },
    ]);
    assert.deepEqual(named("agent:message.completed"), [
      { data: "Done.", sessionId: session.id, type: "message.completed" },
    ]);

    const messages = (await bridge.call("LoadAgentMessages", [session.id])).result;
    assert.deepEqual(
      messages.map((m) => [m.role, m.content, m.toolCalls ?? null]),
      [
        ["user", prompt, null],
        ["tool", "", [{ toolName: "Read", input: "", output: "contents", status: "finished" }]],
        ["assistant", "Done.", null],
      ],
    );
    const [stored] = (await bridge.call("ListAgentSessions")).result;
    assert.equal(stored.agentSessionId, "sdk-e2e");
    assert.equal(stored.status, "idle");
  } finally {
    bridge.close();
    await app.stop();
    home.remove();
  }
});
