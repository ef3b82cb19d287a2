// The built bridge, run as a child process against the fake SDK.
import assert from "node:assert/strict";
import { test } from "node:test";

import { BIG_PATTERN } from "./fixtures/fake-sdk/index.mjs";
import { conversation, say } from "./fixtures/fake-sdk/messages.mjs";
import { Bridge, fakeSdk, line, makeRuntime, script } from "./harness.mjs";

const ALL_OPTIONS_BUT_RESUME = {
  allowedTools: ["Skill", "Bash", "Read", "Write", "Edit", "Glob", "Grep"],
  permissionMode: "bypassPermissions",
  allowDangerouslySkipPermissions: true,
  settingSources: ["user", "project"],
  includePartialMessages: true,
  // The fake shows each callback it was given by this placeholder.
  stderr: "<function>",
};

const ROOT_REFUSAL = "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons";

// The options as the bridge must build them, keys in its order.
function expectedOptions(cwd, resume) {
  const { allowedTools, ...rest } = ALL_OPTIONS_BUT_RESUME;
  const options = { allowedTools, cwd, ...rest };
  if (resume) options.resume = resume;
  return JSON.stringify(options);
}

const ends = (sessionId) => (event) =>
  event.sessionId === sessionId && (event.type === "run.completed" || event.type === "run.failed");

function startBridge(t, options) {
  return new Bridge(t, makeRuntime(t, options));
}

test("announces itself at start and on every init", async (t) => {
  const bridge = startBridge(t);
  const ready = line("init.ready", "", { nodeVersion: process.version, pid: bridge.pid });
  assert.deepEqual(await bridge.linesUntil("init.ready"), [ready]);
  bridge.send({ type: "init" });
  assert.deepEqual(await bridge.linesUntil("init.ready"), [ready]);
});

test("answers the session commands", async (t) => {
  const bridge = startBridge(t);
  await bridge.linesUntil("init.ready");

  // Each command with the lines it must produce: those before the answer to
  // a following "init" (so a command that says nothing shows as an empty
  // list), or for a "send" those of its whole turn.
  const cases = [
    {
      name: "create_session",
      command: { type: "create_session", sessionId: "c1", workingDirectory: "/w" },
      lines: [line("session.created", "c1")],
    },
    {
      name: "create_session again",
      command: { type: "create_session", sessionId: "c1" },
      lines: [line("session.created", "c1")],
      stderr: '[SessionManager] Session "c1" already exists, skipping create',
    },
    {
      name: "create_session without id",
      command: { type: "create_session" },
      lines: [line("error", "", { error: "sessionId is required" })],
    },
    { name: "cancel idle session", command: { type: "cancel", sessionId: "c1" }, lines: [] },
    { name: "cancel unknown session", command: { type: "cancel", sessionId: "nobody" }, lines: [] },
    {
      name: "delete_session",
      command: { type: "delete_session", sessionId: "c1" },
      lines: [line("session.deleted", "c1")],
    },
    {
      name: "delete_session unknown",
      command: { type: "delete_session", sessionId: "nobody" },
      lines: [line("session.deleted", "nobody")],
    },
    {
      name: "unknown type",
      command: { type: "explode", sessionId: "s9" },
      lines: [line("error", "s9", { error: "Unknown command type: explode" })],
    },
    { name: "missing type", command: {}, lines: [line("error", "", { error: "Unknown command type: undefined" })] },
    {
      name: "missing type with id",
      command: { sessionId: "s8" },
      lines: [line("error", "s8", { error: "Unknown command type: undefined" })],
    },
    {
      name: "JSON that is no object",
      command: "null",
      lines: [line("error", "", { error: "Unknown command type: undefined" })],
    },
    { name: "invalid JSON", command: "{not json", lines: [], stderr: "[agent] invalid JSON: {not json\n" },
    { name: "empty line", command: "", lines: [], stderr: "[agent] invalid JSON: \n" },
    // The application escapes <, > and & in its strings.
    {
      name: "escaped characters",
      command: String.raw`{"type":"send","sessionId":"e1","input":"\u003cb\u003e \u0026 x"}`,
      turn: "e1",
      lines: [
        line("session.created", "e1"),
        line("session.resumed", "e1", { agentSessionId: "fake-session" }),
        line("session.initialized", "e1", { slashCommands: [], skills: [] }),
        line("message.delta", "e1", { data: "<b> & x" }),
        line("message.completed", "e1", { data: "ok" }),
        line("run.completed", "e1"),
      ],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      bridge.send(c.command);
      let lines;
      if (c.turn) {
        lines = await bridge.linesUntil(ends(c.turn));
      } else {
        bridge.send({ type: "init" });
        lines = (await bridge.linesUntil("init.ready")).slice(0, -1);
      }
      assert.deepEqual(lines, c.lines);
      if (c.stderr) await bridge.stderrIncludes(c.stderr);
    });
  }
});

test("maps the SDK's messages of a turn to events in order", async (t) => {
  const bridge = startBridge(t);
  await bridge.linesUntil("init.ready");

  const cases = [
    {
      name: "a streamed turn with a tool call",
      steps: (c) =>
        say(
          c.init({ slashCommands: ["compact", "review"], skills: ["pdf"] }),
          ...c.reply([
            { text: ["Let me ", "look."] },
            { toolUse: { id: "toolu_1", name: "Read", input: { file_path: "/a" } } },
          ]),
          c.toolResults({ toolUseId: "toolu_1", content: "one\ntwo" }),
          ...c.reply([{ text: ["Done"] }]),
          c.result("Done"),
          // Past the result nothing belongs to the turn.
          c.assistant({ type: "text", text: "late", citations: null }),
        ),
      expected: [
        ["session.resumed", { agentSessionId: "sdk-0" }],
        ["session.initialized", { slashCommands: ["compact", "review"], skills: ["pdf"] }],
        ["message.delta", { data: "Let me " }],
        ["message.delta", { data: "look." }],
        ["tool.started", { toolUseId: "toolu_1", toolName: "Read", input: '{"file_path":"/a"}' }],
        ["tool.finished", { toolUseId: "toolu_1", toolName: "Read", output: "one\ntwo", isError: false }],
        ["message.delta", { data: "Done" }],
        ["message.completed", { data: "Done" }],
        ["run.completed"],
      ],
      closed: true,
    },
    {
      name: "several tool calls, their results in another order, a failed one",
      steps: (c) =>
        say(
          c.init(),
          ...c.reply([
            { toolUse: { id: "toolu_a", name: "Bash", input: { command: "ls" } } },
            { toolUse: { id: "toolu_b", name: "Bash", input: { command: "false" } } },
          ]),
          c.toolResults(
            { toolUseId: "toolu_b", content: "Exit code 1", isError: true },
            { toolUseId: "toolu_a", content: [{ type: "text", text: "a.txt" }] },
          ),
          c.toolResults({ toolUseId: "toolu_x", content: "?" }),
          // Names tool uses already reported: says nothing new.
          c.summary(["toolu_a", "toolu_b"]),
          c.result(""),
        ),
      expected: [
        ["session.resumed", { agentSessionId: "sdk-1" }],
        ["session.initialized", { slashCommands: [], skills: [] }],
        ["tool.started", { toolUseId: "toolu_a", toolName: "Bash", input: '{"command":"ls"}' }],
        ["tool.started", { toolUseId: "toolu_b", toolName: "Bash", input: '{"command":"false"}' }],
        ["tool.finished", { toolUseId: "toolu_b", toolName: "Bash", output: "Exit code 1", isError: true }],
        ["tool.finished", { toolUseId: "toolu_a", toolName: "Bash", output: "a.txt", isError: false }],
        ["tool.finished", { toolUseId: "toolu_x", toolName: "unknown", output: "?", isError: false }],
        ["message.completed", { data: "" }],
        ["run.completed"],
      ],
    },
    {
      name: "a text that was not streamed comes whole",
      steps: (c) =>
        say(
          c.init(),
          c.assistant({ type: "text", text: "Before", citations: null }),
          ...c.reply([{ text: ["Hel", "", "lo"] }]),
          c.assistant({ type: "text", text: "Hello again", citations: null }),
          c.result("Hello"),
        ),
      expected: [
        ["session.resumed", { agentSessionId: "sdk-2" }],
        ["session.initialized", { slashCommands: [], skills: [] }],
        ["message.delta", { data: "Before" }],
        ["message.delta", { data: "Hel" }],
        ["message.delta", { data: "lo" }],
        ["message.completed", { data: "Hello" }],
        ["run.completed"],
      ],
    },
    {
      // Not a message the SDK sends: the bridge must still get through it.
      name: "an init without session id or lists, a sequence without result",
      steps: (c) => [
        { yield: { type: "system", subtype: "init", session_id: "", skills: "none" } },
        ...say(c.assistant({ type: "text", text: "hi", citations: null })),
      ],
      expected: [
        ["session.initialized", { slashCommands: [], skills: [] }],
        ["message.delta", { data: "hi" }],
        ["run.completed"],
      ],
    },
    {
      name: "a failing sequence",
      steps: (c) => [...say(c.init()), { throw: "boom" }],
      expected: [
        ["session.resumed", { agentSessionId: "sdk-4" }],
        ["session.initialized", { slashCommands: [], skills: [] }],
        ["run.failed", { error: "boom" }],
      ],
    },
    {
      name: "an abort from the SDK counts as cancelled",
      steps: () => [{ throw: "stopped", name: "AbortError" }],
      expected: [["run.failed", { error: "Cancelled" }], ["run.completed"]],
    },
    {
      name: "query itself failing",
      queryThrows: "no credentials",
      steps: () => [],
      expected: [["run.failed", { error: "no credentials" }]],
    },
  ];
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      const id = `turn-${i}`;
      bridge.send({ type: "create_session", sessionId: id, workingDirectory: "/w" });
      await bridge.linesUntil("session.created");
      const steps = c.steps(conversation(`sdk-${i}`));
      bridge.send({ type: "send", sessionId: id, input: script(steps, { tag: id, queryThrows: c.queryThrows }) });
      // A later case would catch a stray event of this one.
      const last = c.expected.at(-1)[0];
      const lines = await bridge.linesUntil((e) => e.sessionId === id && e.type === last);
      assert.deepEqual(
        lines,
        c.expected.map(([type, rest]) => line(type, id, rest)),
      );
      if (c.closed) await bridge.stderrIncludes(`[fake-sdk] close ${id}\n`);
    });
  }

  await t.test("the process outlives failed turns", async () => {
    bridge.send({ type: "init" });
    await bridge.linesUntil("init.ready");
  });
});

test("a failed turn says why, and the Claude variables' values reach neither the log nor the events", async (t) => {
  const secrets = { ANTHROPIC_API_KEY: "sk-test-0123456789", ANTHROPIC_BASE_URL: "http://127.0.0.1:9/model" };
  const bridge = new Bridge(t, makeRuntime(t), { env: secrets });
  await bridge.linesUntil("init.ready");
  const exited = "Claude Code process exited with code 1";

  const cases = [
    {
      name: "the root refusal says what to do",
      steps: [{ stderr: `${ROOT_REFUSAL}\n` }, { exit: 1 }],
      error: new RegExp(`^${exited}: ${ROOT_REFUSAL}\n.*请以普通用户身份运行`),
      logged: [`[claude stderr] ${ROOT_REFUSAL}\n`],
    },
    {
      name: "a reason in pieces, a stack trace after it, a secret in it",
      steps: [
        { stderr: "Starting\nError: connect ECONNREFUSED http://127.0.0.1:9/mo" },
        { stderr: "del with key sk-test-0123456789\n    at connect (cli.js:1:1)\n" },
        { exit: 1 },
      ],
      error: `${exited}: Error: connect ECONNREFUSED [ANTHROPIC_BASE_URL] with key [ANTHROPIC_API_KEY]`,
      logged: [
        "[claude stderr] Starting\n",
        "[claude stderr] Error: connect ECONNREFUSED [ANTHROPIC_BASE_URL] with key [ANTHROPIC_API_KEY]\n",
        "[claude stderr]     at connect (cli.js:1:1)\n",
      ],
    },
    { name: "no error output", steps: [{ exit: 2 }], error: "Claude Code process exited with code 2", logged: [] },
  ];
  const c = conversation("sdk-f");
  for (const [i, failure] of cases.entries()) {
    await t.test(failure.name, async () => {
      const id = `fail-${i}`;
      bridge.send({ type: "send", sessionId: id, input: script([...say(c.init()), ...failure.steps]) });
      const events = await bridge.eventsUntil(ends(id));
      const failed = events.at(-1);
      assert.equal(failed.type, "run.failed");
      if (failure.error instanceof RegExp) assert.match(failed.error, failure.error);
      else assert.equal(failed.error, failure.error);
      for (const logged of failure.logged) await bridge.stderrIncludes(logged);
    });
  }

  await t.test("a tool's output and the answer do not show them either", async () => {
    const env = `HOME=/home/u\nANTHROPIC_API_KEY=${secrets.ANTHROPIC_API_KEY}\n`;
    const steps = say(
      c.init(),
      ...c.reply([{ toolUse: { id: "toolu_env", name: "Bash", input: { command: "env" } } }]),
      c.toolResults({ toolUseId: "toolu_env", content: env }),
      c.result(`The key is ${secrets.ANTHROPIC_API_KEY}.`),
    );
    bridge.send({ type: "send", sessionId: "masked", input: script(steps) });
    const events = await bridge.eventsUntil(ends("masked"));
    assert.equal(
      events.find((e) => e.type === "tool.finished").output,
      "HOME=/home/u\nANTHROPIC_API_KEY=[ANTHROPIC_API_KEY]\n",
    );
    assert.equal(events.find((e) => e.type === "message.completed").data, "The key is [ANTHROPIC_API_KEY].");
  });
  for (const value of Object.values(secrets)) {
    assert.ok(!bridge.stderr.includes(value) && !bridge.lines.some((l) => l.includes(value)), `${value} shown`);
  }
});

test("passes the session's options to the SDK", async (t) => {
  const runtime = makeRuntime(t);
  const bridge = new Bridge(t, runtime);
  await bridge.linesUntil("init.ready");
  const echo = (...before) => script([...before, { echoOptions: true }]);
  const completedData = async (id) => {
    const events = await bridge.eventsUntil(ends(id));
    assert.equal(events.at(-1).type, "run.completed");
    return events.find((e) => e.type === "message.completed").data;
  };

  await t.test("a registered session keeps its directory and resumes its conversation", async () => {
    bridge.send({ type: "create_session", sessionId: "o1", workingDirectory: "/work-a" });
    bridge.send({
      type: "send",
      sessionId: "o1",
      input: echo(...say(conversation("sdk-o1").init())),
      workingDirectory: "/elsewhere",
      agentSessionId: "ignored",
    });
    assert.equal(await completedData("o1"), expectedOptions("/work-a"));
    bridge.send({ type: "send", sessionId: "o1", input: echo() });
    assert.equal(await completedData("o1"), expectedOptions("/work-a", "sdk-o1"));
  });

  await t.test("an unknown session is created first and resumes the given conversation", async () => {
    bridge.send({
      type: "send",
      sessionId: "o2",
      input: echo(),
      workingDirectory: "/work-b",
      agentSessionId: "sdk-old",
    });
    const events = await bridge.eventsUntil(ends("o2"));
    assert.deepEqual(events[0], { type: "session.created", sessionId: "o2" });
    assert.equal(events.find((e) => e.type === "message.completed").data, expectedOptions("/work-b", "sdk-old"));
    await bridge.stderrIncludes('[SessionManager] Auto-created session "o2" (recovery)\n');
  });

  await t.test("without a directory the bridge's own is used", async () => {
    bridge.send({ type: "send", sessionId: "o3", input: echo() });
    assert.equal(await completedData("o3"), expectedOptions(runtime.cwd));
    bridge.send({ type: "create_session", sessionId: "o4" });
    bridge.send({ type: "send", sessionId: "o4", input: echo() });
    assert.equal(await completedData("o4"), expectedOptions(runtime.cwd));
  });
});

test("cancels running turns", async (t) => {
  const bridge = startBridge(t);
  await bridge.linesUntil("init.ready");
  const waiting = (tag, how) => script([...say(conversation(`sdk-${tag}`).init()), { wait: how }], { tag });

  const cases = [
    {
      name: "a sequence that fails when closed",
      wait: "abort",
      expected: [line("run.failed", "k1", { error: "Cancelled" }), line("run.completed", "k1")],
    },
    {
      name: "a sequence that fails otherwise when closed",
      wait: "fail",
      expected: [line("run.failed", "k1", { error: "Cancelled" }), line("run.completed", "k1")],
    },
    { name: "a sequence that ends when closed", wait: "end", expected: [line("run.completed", "k1")] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      bridge.send({ type: "send", sessionId: "k1", input: waiting("k1", c.wait) });
      await bridge.linesUntil("session.initialized");
      bridge.send({ type: "cancel", sessionId: "k1" });
      assert.deepEqual(await bridge.linesUntil("run.completed"), c.expected);
    });
  }

  await t.test("deleting a session cancels its turn", async () => {
    bridge.send({ type: "send", sessionId: "k2", input: waiting("k2", "abort") });
    await bridge.linesUntil("session.initialized");
    bridge.send({ type: "delete_session", sessionId: "k2" });
    assert.deepEqual(await bridge.linesUntil("run.completed"), [
      line("session.deleted", "k2"),
      line("run.failed", "k2", { error: "Cancelled" }),
      line("run.completed", "k2"),
    ]);
    bridge.send({ type: "send", sessionId: "k2", input: "again" });
    assert.equal((await bridge.eventsUntil(ends("k2")))[0].type, "session.created");
  });

  await t.test("a second turn takes over the cancellation", async () => {
    bridge.send({ type: "send", sessionId: "k3", input: waiting("first", "abort") });
    await bridge.linesUntil("session.initialized");
    bridge.send({ type: "send", sessionId: "k3", input: waiting("second", "abort") });
    await bridge.linesUntil("session.initialized");
    bridge.send({ type: "cancel", sessionId: "k3" });
    assert.deepEqual(await bridge.linesUntil("run.completed"), [
      line("run.failed", "k3", { error: "Cancelled" }),
      line("run.completed", "k3"),
    ]);
    await bridge.stderrIncludes("[fake-sdk] close second\n");
    assert.ok(!bridge.stderr.includes("[fake-sdk] close first"), bridge.stderr);
  });
});

test("stops with status 0", async (t) => {
  const cases = [
    { name: "shutdown while a turn runs", stop: (b) => b.send({ type: "shutdown" }), busy: true },
    { name: "end of input while a turn runs", stop: (b) => b.endInput(), busy: true },
    { name: "shutdown when idle", stop: (b) => b.send({ type: "shutdown" }) },
    { name: "end of input when idle", stop: (b) => b.endInput() },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const bridge = startBridge(t);
      await bridge.linesUntil("init.ready");
      if (c.busy) {
        const c = conversation("sdk-x");
        bridge.send({
          type: "send",
          sessionId: "x",
          input: script([...say(c.init(), ...c.reply([{ text: ["partial"] }])), { wait: "abort" }]),
        });
        await bridge.linesUntil("message.delta");
      }
      c.stop(bridge);
      assert.deepEqual(await bridge.exited, { code: 0, signal: null });
      assert.deepEqual(bridge.lines.slice(bridge.cursor), [], "no events after stopping");
    });
  }
});

test("finds the SDK beside the script, wherever it was started from", async (t) => {
  const manifest = (fields) => JSON.stringify({ name: "@anthropic-ai/claude-agent-sdk", type: "module", ...fields });
  const cases = [
    { name: "ESM-only package beside the script" },
    { name: "package in the node_modules above the script", layout: "above" },
    { name: "exports as a single path", sdk: fakeSdk({ manifest: manifest({ exports: "./index.mjs" }) }) },
    {
      name: "nested conditions",
      sdk: fakeSdk({
        manifest: manifest({ exports: { ".": { types: "./x.d.ts", node: { import: "./index.mjs" } } } }),
      }),
    },
    { name: "main without exports", sdk: fakeSdk({ manifest: manifest({ main: "index.mjs" }) }) },
    {
      name: "another SDK under the working directory",
      cwdSdk: { "package.json": manifest({ main: "index.mjs" }), "index.mjs": 'throw new Error("wrong SDK");' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const bridge = startBridge(t, c);
      bridge.send({ type: "send", sessionId: "r", input: "hello" });
      const events = await bridge.eventsUntil(ends("r"));
      assert.equal(events.at(-1).type, "run.completed");
      bridge.endInput();
      assert.equal((await bridge.exited).code, 0);
    });
  }
});

test("a start-up failure is fatal", async (t) => {
  const good = fakeSdk();
  const cases = [
    { name: "no SDK", sdk: null, stderr: "[agent] fatal: Cannot find package '@anthropic-ai/claude-agent-sdk' from " },
    {
      name: "SDK only under the working directory",
      sdk: null,
      cwdSdk: good,
      stderr: "[agent] fatal: Cannot find package ",
    },
    {
      name: "SDK failing to load",
      sdk: { ...good, "index.mjs": 'throw new Error("sdk exploded");' },
      stderr: "[agent] fatal: sdk exploded\n",
    },
    {
      name: "SDK without query",
      sdk: { ...good, "index.mjs": "export const version = 1;" },
      stderr: "[agent] fatal: @anthropic-ai/claude-agent-sdk does not export a query function\n",
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const bridge = startBridge(t, c);
      assert.deepEqual(await bridge.exited, { code: 1, signal: null });
      assert.ok(bridge.stderr.startsWith(c.stderr), bridge.stderr);
      assert.deepEqual(bridge.lines, []);
    });
  }
});

test("keeps every line within the reader's limit", async (t) => {
  const bridge = startBridge(t);
  await bridge.linesUntil("init.ready");
  // 12 bytes of JSON per repetition: well over a megabyte each.
  const repeat = 100_000;
  bridge.send({
    type: "send",
    sessionId: "big",
    input: script([
      { big: "delta", repeat },
      { big: "result", repeat },
    ]),
  });
  const lines = await bridge.linesUntil(ends("big"));
  for (const l of lines) assert.ok(Buffer.byteLength(l + "\n") <= 1_048_576, `line of ${Buffer.byteLength(l)} bytes`);

  const events = lines.map((l) => JSON.parse(l));
  const full = BIG_PATTERN.repeat(repeat);
  const deltas = events.filter((e) => e.type === "message.delta");
  assert.ok(deltas.length > 1);
  assert.equal(deltas.map((e) => e.data).join(""), full);
  const completed = events.find((e) => e.type === "message.completed");
  assert.ok(completed.data.length < full.length && full.startsWith(completed.data));
  assert.equal(events.at(-1).type, "run.completed");
  await bridge.stderrIncludes('[agent] message.completed for session "big" exceeds 1048576 bytes');
});
