// The built bridge, run as a child process against the fake SDK.
import assert from "node:assert/strict";
import { test } from "node:test";

import { BIG_PATTERN } from "./fixtures/fake-sdk/index.mjs";
import { conversation, say } from "./fixtures/fake-sdk/messages.mjs";
import { Bridge, fakeSdk, line, makeRuntime, script } from "./harness.mjs";

// The options as the bridge must build them for a session's mode, keys in
// its order. The fake shows each callback it was given as "<function>".
function expectedOptions(cwd, resume, { mode = "bypassPermissions", budget } = {}) {
  const bypass = mode === "bypassPermissions";
  const options = {
    allowedTools: bypass ? ["Skill", "Read", "Glob", "Grep"] : ["Read", "Glob", "Grep"],
    cwd,
    permissionMode: mode,
    ...(bypass ? { allowDangerouslySkipPermissions: true } : {}),
    settingSources: ["user", "project"],
    includePartialMessages: true,
    stderr: "<function>",
    canUseTool: "<function>",
  };
  if (budget) options.maxBudgetUsd = budget;
  if (resume) options.resume = resume;
  return JSON.stringify(options);
}

// The "run.usage" of a result message with the fake's default figures.
function usage(numTurns, contextTokens = 12) {
  return {
    inputTokens: 120,
    outputTokens: 48,
    cacheReadTokens: 0,
    cacheCreationTokens: 0,
    costUsd: 0.0042,
    durationMs: 1200,
    numTurns,
    models: ["claude-sonnet-4-5"],
    contextTokens,
    contextWindow: 200000,
  };
}

const ROOT_REFUSAL = "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons";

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
        line("run.usage", "e1", usage(1)),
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
        ["run.usage", usage(2)],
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
        ["run.usage", usage(1)],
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
        ["run.usage", usage(3)],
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

  await t.test("each send carries the session's mode and budget", async () => {
    // [send's permissionMode, send's maxBudgetUsd, options expected]
    const cases = [
      ["default", 0.5, { mode: "default", budget: 0.5 }],
      ["acceptEdits", undefined, { mode: "acceptEdits" }],
      ["plan", 2, { mode: "plan", budget: 2 }],
      // An older application names no mode: nothing changes for it.
      [undefined, undefined, {}],
      ["bypassPermissions", 0, {}],
      ["dontAsk", -1, {}],
    ];
    bridge.send({ type: "create_session", sessionId: "o5", workingDirectory: "/work-c" });
    for (const [permissionMode, maxBudgetUsd, expected] of cases) {
      bridge.send({ type: "send", sessionId: "o5", input: echo(), permissionMode, maxBudgetUsd });
      assert.equal(await completedData("o5"), expectedOptions("/work-c", undefined, expected), permissionMode);
    }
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

test("asks before a tool outside bypass mode, and follows the answer", async (t) => {
  const bridge = startBridge(t);
  await bridge.linesUntil("init.ready");
  const c = conversation("sdk-p");
  const bash = (toolUseId, command, extra = {}) => ({
    permission: { toolUseId, toolName: "Bash", input: { command }, ...extra },
  });
  const write = (toolUseId, path, content) => ({
    permission: { toolUseId, toolName: "Write", input: { file_path: path, content } },
  });
  // Starts a turn; the lines of the bridge from here on are the turn's.
  let turnStart = 0;
  const turn = (id, steps, permissionMode = "default") => {
    turnStart = bridge.lines.length;
    bridge.send({
      type: "send",
      sessionId: id,
      input: script([...say(c.init()), ...steps, ...say(c.result("done"))], { tag: id }),
      permissionMode,
    });
  };
  const requested = async (id) =>
    (await bridge.eventsUntil((e) => e.sessionId === id && e.type === "permission.requested")).at(-1);
  const answer = (sessionId, requestId, decision, message) =>
    bridge.send({ type: "answer_permission", sessionId, requestId, decision, message });
  // The whole turn, once it has ended: what the model was told of each
  // tool, in order, the questions settled, and those asked after the last
  // one the test took.
  const rest = async (id) => {
    const tail = await bridge.eventsUntil(ends(id));
    assert.equal(tail.at(-1).type, "run.completed");
    const events = bridge.events.slice(turnStart).filter((e) => e.sessionId === id);
    return {
      results: events.filter((e) => e.type === "tool.finished").map((e) => [e.toolUseId, e.output, e.isError]),
      resolved: events.filter((e) => e.type === "permission.resolved").map((e) => e.decision),
      asked: tail.filter((e) => e.type === "permission.requested").length,
    };
  };
  const allowed = (input) => JSON.stringify({ behavior: "allow", updatedInput: input });

  await t.test("the request names the tool, its input and the SDK's reasons", async () => {
    turn("p1", [
      bash("toolu_1", "touch a", {
        title: "Claude wants to run touch a",
        decisionReason: "not allowed by a rule",
        blockedPath: "/etc",
      }),
    ]);
    const request = await requested("p1");
    assert.match(request.requestId, /^[0-9a-f-]{36}$/);
    assert.equal(
      JSON.stringify(request),
      line("permission.requested", "p1", {
        requestId: request.requestId,
        toolName: "Bash",
        toolUseId: "toolu_1",
        input: '{"command":"touch a"}',
        title: "Claude wants to run touch a",
        decisionReason: "not allowed by a rule",
        blockedPath: "/etc",
      }),
    );
    answer("p1", request.requestId, "allow", "");
    // The SDK's suggestions are not handed back: the answer is the input as
    // it was, and nothing else.
    assert.deepEqual(await rest("p1"), {
      results: [["toolu_1", allowed({ command: "touch a" }), false]],
      resolved: ["allow"],
      asked: 0,
    });
  });

  await t.test("a denial reaches the model as an error with the reason", async () => {
    // [reason given, what the model reads]
    const cases = [
      ["not in my home", "The user denied this tool use: not in my home"],
      ["", "The user denied this tool use."],
    ];
    for (const [reason, told] of cases) {
      turn("p2", [bash("toolu_2", "rm -rf build")]);
      answer("p2", (await requested("p2")).requestId, "deny", reason);
      assert.deepEqual(await rest("p2"), { results: [["toolu_2", told, true]], resolved: ["deny"], asked: 0 });
    }
  });

  await t.test("allowed for the session: the same Bash command, or any use of another tool", async () => {
    turn("p3", [
      bash("b1", "ls -la"),
      bash("b2", "ls -la"),
      bash("b3", "ls"),
      write("w1", "/p/a", "x"),
      write("w2", "/p/b", "y"),
    ]);
    answer("p3", (await requested("p3")).requestId, "allow_session", "");
    answer("p3", (await requested("p3")).requestId, "deny", "");
    answer("p3", (await requested("p3")).requestId, "allow_session", "");
    assert.deepEqual(await rest("p3"), {
      results: [
        ["b1", allowed({ command: "ls -la" }), false],
        ["b2", allowed({ command: "ls -la" }), false],
        ["b3", "The user denied this tool use.", true],
        ["w1", allowed({ file_path: "/p/a", content: "x" }), false],
        ["w2", allowed({ file_path: "/p/b", content: "y" }), false],
      ],
      resolved: ["allow_session", "deny", "allow_session"],
      asked: 0,
    });
    // Still so in the session's next turn; another session asks.
    turn("p3", [bash("b4", "ls -la")]);
    assert.equal((await rest("p3")).asked, 0);
    turn("p4", [bash("b5", "ls -la")]);
    answer("p4", (await requested("p4")).requestId, "deny", "");
    assert.deepEqual((await rest("p4")).resolved, ["deny"]);
  });

  await t.test("an unknown or answered request is answered by nobody", async () => {
    turn("p5", [bash("toolu_5", "make")]);
    const { requestId } = await requested("p5");
    answer("p6", requestId, "allow", "");
    await bridge.stderrIncludes(`[agent] unknown permission request: ${requestId}\n`);
    answer("p5", requestId, "maybe", "");
    await bridge.stderrIncludes("[agent] unknown permission decision: maybe\n");
    answer("p5", requestId, "deny", "first");
    answer("p5", requestId, "allow", "second");
    assert.deepEqual(await rest("p5"), {
      results: [["toolu_5", "The user denied this tool use: first", true]],
      resolved: ["deny"],
      asked: 0,
    });
    answer("p5", "no-such-request", "allow", "");
    await bridge.stderrIncludes("[agent] unknown permission request: no-such-request\n");
  });

  await t.test("cancelling the turn denies what it asked", async () => {
    turn("p7", [bash("toolu_7", "sleep 100")]);
    const { requestId } = await requested("p7");
    bridge.send({ type: "cancel", sessionId: "p7" });
    const events = await bridge.eventsUntil(ends("p7"));
    assert.deepEqual(
      events.filter((e) => e.type === "permission.resolved").map((e) => [e.requestId, e.decision]),
      [[requestId, "deny"]],
    );
    answer("p7", requestId, "allow", "");
    await bridge.stderrIncludes(`[agent] unknown permission request: ${requestId}\n`);
  });

  await t.test("a change of mode reaches the running turn at once", async () => {
    turn("p8", [bash("m1", "ls"), { reportMode: true }, bash("m2", "rm x"), bash("m3", "rm y"), { reportMode: true }]);
    const first = await requested("p8");
    bridge.send({ type: "set_permission_mode", sessionId: "p8", permissionMode: "acceptEdits" });
    await bridge.stderrIncludes("[fake-sdk] setPermissionMode acceptEdits p8\n");
    answer("p8", first.requestId, "allow", "");
    await requested("p8");
    // Everything allowed: the question waiting is allowed, and so is what
    // follows. The process, not started able to skip its prompts, is asked
    // to prompt, and the bridge answers.
    bridge.send({ type: "set_permission_mode", sessionId: "p8", permissionMode: "bypassPermissions" });
    const events = await bridge.eventsUntil(ends("p8"));
    assert.deepEqual(
      events.filter((e) => e.type === "message.delta").map((e) => e.data),
      ["mode: default"],
    );
    assert.deepEqual(
      events.filter((e) => e.type === "tool.finished").map((e) => e.isError),
      [false, false],
    );
    assert.equal(events.filter((e) => e.type === "permission.requested").length, 0);
    await bridge.stderrIncludes("[fake-sdk] setPermissionMode default p8\n");

    // A bypass turn switched to asking asks for its next tool.
    turn("p9", [{ reportMode: true }, { sleep: 300 }, bash("m4", "ls"), { reportMode: true }], "bypassPermissions");
    await bridge.eventsUntil((e) => e.sessionId === "p9" && e.type === "message.delta");
    bridge.send({ type: "set_permission_mode", sessionId: "p9", permissionMode: "default" });
    answer("p9", (await requested("p9")).requestId, "allow", "");
    const after = await bridge.eventsUntil(ends("p9"));
    assert.deepEqual(
      after.filter((e) => e.type === "message.delta").map((e) => e.data),
      ["mode: default"],
    );
    bridge.send({ type: "set_permission_mode", sessionId: "p9", permissionMode: "auto" });
    await bridge.stderrIncludes("[agent] unknown permission mode: auto\n");
  });

  await t.test("in bypass mode nothing is asked", async () => {
    turn("p10", [bash("x1", "rm -rf /tmp/x")], "bypassPermissions");
    assert.deepEqual(await rest("p10"), {
      results: [["x1", allowed({ command: "rm -rf /tmp/x" }), false]],
      resolved: [],
      asked: 0,
    });
  });
});

test("reports each turn's usage and stops on the session's budget", async (t) => {
  const bridge = startBridge(t);
  await bridge.linesUntil("init.ready");
  const c = conversation("sdk-u");
  const figures = { input: 1500, output: 320, cacheRead: 9000, cacheCreation: 700, cost: 0.0371 };
  // [name, messages after init, the turn's last events]
  const cases = [
    [
      "a turn that completes",
      [...c.reply([{ text: ["Hi"] }]), c.result("Hi", figures)],
      [
        ["message.completed", { data: "Hi" }],
        [
          "run.usage",
          {
            inputTokens: 1500,
            outputTokens: 320,
            cacheReadTokens: 9000,
            cacheCreationTokens: 700,
            costUsd: 0.0371,
            durationMs: 1200,
            numTurns: 1,
            models: ["claude-sonnet-4-5"],
            contextTokens: 12,
            contextWindow: 200000,
          },
        ],
        ["run.completed"],
      ],
    ],
    [
      "a turn the budget stopped",
      [...c.reply([{ text: ["Hm"] }]), c.budgetStop()],
      [
        ["message.completed", { data: "" }],
        [
          "run.usage",
          {
            inputTokens: 120,
            outputTokens: 48,
            cacheReadTokens: 0,
            cacheCreationTokens: 0,
            costUsd: 0.0042,
            durationMs: 1200,
            numTurns: 2,
            models: ["claude-sonnet-4-5"],
            contextTokens: 12,
            contextWindow: 200000,
          },
        ],
        ["run.failed", { error: "已达到本会话预算" }],
      ],
    ],
  ];
  for (const [name, messages, expected] of cases) {
    await t.test(name, async () => {
      bridge.send({ type: "send", sessionId: "u", input: script(say(c.init(), ...messages)), maxBudgetUsd: 0.05 });
      const lines = await bridge.linesUntil(ends("u"));
      assert.deepEqual(
        lines.slice(-expected.length),
        expected.map(([type, rest]) => line(type, "u", rest)),
      );
    });
  }
});
