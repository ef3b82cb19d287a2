// The coding agent through browser mode's bridge, as a page script drives
// it: warm-up, a session, a streamed turn with a tool call, the stored chat;
// working directories the agent could not work in, refused.
// The agent runs the real bridge script under this machine's node, against a
// stand-in SDK placed where the program looks for a hand-placed script.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { conversation, placeAgent, say } from "../lib/agent_home.js";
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
    // A turn as the real SDK streams it: text, a tool use, its result, the
    // final text and the result.
    const c = conversation("sdk-e2e");
    const prompt = JSON.stringify({
      steps: say(
        c.init({ cwd: home.dir }),
        ...c.reply([
          { text: ["Looking"] },
          { toolUse: { id: "toolu_e2e", name: "Read", input: { file_path: "a.txt" } } },
        ]),
        c.toolResults({ toolUseId: "toolu_e2e", content: "contents" }),
        ...c.reply([{ text: ["Done."] }]),
        c.result("Done."),
      ),
    });
    const sent = await bridge.call("SendAgentMessage", [session.id, prompt]);
    assert.equal(sent.error, undefined);
    await waitFor(() => named("agent:run.completed").length === 1, "the turn's end");

    assert.deepEqual(named("agent:session.resumed"), [
      { agentSessionId: "sdk-e2e", sessionId: session.id, type: "session.resumed" },
    ]);
    assert.deepEqual(
      named("agent:message.delta").map((e) => e.data),
      ["Looking", "Done."],
    );
    assert.deepEqual(named("agent:tool.started"), [
      {
        type: "tool.started",
        sessionId: session.id,
        toolUseId: "toolu_e2e",
        toolName: "Read",
        input: '{"file_path":"a.txt"}',
      },
    ]);
    assert.deepEqual(named("agent:tool.finished"), [
      {
        type: "tool.finished",
        sessionId: session.id,
        toolUseId: "toolu_e2e",
        toolName: "Read",
        output: "contents",
        isError: false,
      },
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

test("working directories the agent cannot enter are refused, and a stored one fails before the agent runs", async () => {
  const home = makeHome();
  placeAgent(home.dir);
  const app = await startApp({ home: home.dir, cwd: home.dir, env: { SHELL: "/bin/sh" } });
  const bridge = openBridge(app);
  try {
    await bridge.opened;
    await waitFor(async () => (await bridge.call("GetAgentWarmupStatus")).result.status === "ready", "warm-up");
    const project = join(home.dir, "project");
    mkdirSync(project);
    const file = join(home.dir, "notes.txt");
    writeFileSync(file, "not a directory");
    const missing = join(home.dir, "missing");
    const bad = [
      [missing, `工作目录不存在: ${missing}`],
      [file, `工作目录不是目录: ${file}`],
      ["project", "工作目录必须是绝对路径: project"],
      [" ", "工作目录不能为空"],
    ];

    const good = (await bridge.call("CreateAgentSession", [{ workingDirectory: project }])).result;
    for (const [dir, error] of bad) {
      const created = await bridge.call("CreateAgentSession", [{ workingDirectory: dir }]);
      assert.equal(created.error, error);
      const moved = await bridge.call("UpdateAgentSessionWorkingDirectory", [good.id, dir]);
      assert.equal(moved.error, error);
    }
    assert.deepEqual(
      (await bridge.call("ListAgentSessions")).result.map((s) => [s.id, s.workingDirectory]),
      [[good.id, project]],
    );

    // A session stored while directories went unchecked, or whose directory
    // has gone since, still loads.
    const sessionsFile = join(home.dir, ".torvaneTool/agent/sessions.json");
    const older = { ...good, id: "0123abcd-0000-4000-8000-000000000001", workingDirectory: missing };
    writeFileSync(sessionsFile, JSON.stringify([...JSON.parse(readFileSync(sessionsFile, "utf8")), older], null, 2));
    assert.equal((await bridge.call("ListAgentSessions")).result.length, 2);
    const sent = await bridge.call("SendAgentMessage", [older.id, "hello"]);
    assert.equal(sent.error, `工作目录不存在: ${missing}`);

    // A turn of the good session afterwards: by its end, the agent would
    // have answered anything it had been sent for the other.
    const c = conversation("sdk-dirs");
    const turn = JSON.stringify({ steps: say(c.init({ cwd: project }), c.result("ok")) });
    assert.equal((await bridge.call("SendAgentMessage", [good.id, turn])).error, undefined);
    await waitFor(() => bridge.events.some((e) => e.event === "agent:run.completed"), "the good turn's end");
    const touched = bridge.events.filter((e) => e.event.startsWith("agent:") && e.data?.sessionId === older.id);
    assert.deepEqual(touched, []);
  } finally {
    bridge.close();
    await app.stop();
    home.remove();
  }
});
