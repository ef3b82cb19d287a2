// The message mapper on its own, for the message shapes that a turn through
// the fake SDK does not reach easily.
import assert from "node:assert/strict";
import { before, test } from "node:test";

import { conversation } from "./fixtures/fake-sdk/messages.mjs";
import { importSource } from "./harness.mjs";

let mapper;

before(async () => {
  mapper = await importSource("sdk-message-mapper.ts");
});

const c = conversation("sdk-m");
const textDelta = (text) =>
  c.streamEvent({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });
const toolUse = (id, name, input) => ({ type: "tool_use", id, name, input });
const text = (t) => ({ type: "text", text: t, citations: null });

// A turn's state before a message: whether text was streamed, the tools seen
// by id, the tool uses already finished, the latest request's input and model.
const turn = ({ streamed = false, tools = {}, finished = [], contextTokens = 0, model = "" } = {}) => ({
  hasSeenTextDelta: streamed,
  toolNames: new Map(Object.entries(tools)),
  finishedToolUseIds: new Set(finished),
  contextTokens,
  model,
});

// The "run.usage" of a result built with the default figures of a
// conversation that has had no reply.
const defaultUsage = (rest = {}) => ({
  type: "run.usage",
  inputTokens: 120,
  outputTokens: 48,
  cacheReadTokens: 0,
  cacheCreationTokens: 0,
  costUsd: 0.0042,
  durationMs: 1200,
  numTurns: 1,
  models: ["claude-sonnet-4-5"],
  contextTokens: 0,
  contextWindow: 200000,
  ...rest,
});

test("mapSdkMessageToEvents", () => {
  // [name, message, turn before it, events without the session id]
  const cases = [
    ["text delta", textDelta("a"), turn({ streamed: true }), [{ type: "message.delta", data: "a" }]],
    ["empty text delta", textDelta(""), turn(), []],
    [
      "JSON input delta",
      c.streamEvent({ type: "content_block_delta", index: 1, delta: { type: "input_json_delta", partial_json: "{" } }),
      turn(),
      [],
    ],
    // Its input is still empty: the assistant message reports the tool whole.
    [
      "tool use block start",
      c.streamEvent({ type: "content_block_start", index: 1, content_block: toolUse("t1", "Bash", {}) }),
      turn(),
      [],
    ],
    ["message stop", c.streamEvent({ type: "message_stop" }), turn(), []],
    ["assistant text while streamed", c.assistant(text("x")), turn({ streamed: true }), []],
    ["assistant text", c.assistant(text("x")), turn(), [{ type: "message.delta", data: "x" }]],
    ["assistant empty text", c.assistant(text("")), turn(), []],
    ["assistant content not a list", { type: "assistant", message: { content: "x" } }, turn(), []],
    [
      "assistant tool use with string input",
      c.assistant(toolUse("t2", "Bash", "ls")),
      turn({ streamed: true }),
      [{ type: "tool.started", toolUseId: "t2", toolName: "Bash", input: "ls" }],
    ],
    [
      "assistant tool use with nested input",
      c.assistant(toolUse("t3", "Write", { a: [1, "<&>"] })),
      turn(),
      [{ type: "tool.started", toolUseId: "t3", toolName: "Write", input: '{"a":[1,"<&>"]}' }],
    ],
    [
      "assistant tool use without id or input",
      { type: "assistant", message: { content: [{ type: "tool_use", name: "Glob" }] } },
      turn(),
      [{ type: "tool.started", toolUseId: "", toolName: "Glob", input: "{}" }],
    ],
    [
      "tool results of a known and an unknown tool use",
      c.toolResults({ toolUseId: "t1", content: "out" }, { toolUseId: "t9", content: "boom", isError: true }),
      turn({ tools: { t1: "Bash" } }),
      [
        { type: "tool.finished", toolUseId: "t1", toolName: "Bash", output: "out", isError: false },
        { type: "tool.finished", toolUseId: "t9", toolName: "unknown", output: "boom", isError: true },
      ],
    ],
    [
      "tool result of blocks",
      c.toolResults({
        toolUseId: "t1",
        content: [
          { type: "text", text: "line one" },
          { type: "image", source: { type: "base64", media_type: "image/png", data: "AAAA" } },
          { type: "text", text: "line two" },
        ],
      }),
      turn({ tools: { t1: "Read" } }),
      [
        {
          type: "tool.finished",
          toolUseId: "t1",
          toolName: "Read",
          output: "line one\n[image]\nline two",
          isError: false,
        },
      ],
    ],
    [
      "tool result without content",
      c.toolResults({ toolUseId: "t1" }),
      turn(),
      [{ type: "tool.finished", toolUseId: "t1", toolName: "unknown", output: "", isError: false }],
    ],
    ["user message of text", { type: "user", message: { role: "user", content: "q" } }, turn(), []],
    ["summary of finished tool uses", c.summary(["t1", "t2"]), turn({ finished: ["t1", "t2"] }), []],
    [
      "summary naming an unfinished tool use",
      c.summary(["t1", "t2"]),
      turn({ finished: ["t1"] }),
      [{ type: "tool.finished", toolUseId: "", toolName: "unknown", output: "", isError: false }],
    ],
    [
      "summary with a tool name and output",
      { type: "tool_use_summary", tool_name: "Bash", output: "ok" },
      turn(),
      [{ type: "tool.finished", toolUseId: "", toolName: "Bash", output: "ok", isError: false }],
    ],
    [
      "result",
      conversation("r").result("Final"),
      turn(),
      [{ type: "message.completed", data: "Final" }, defaultUsage()],
    ],
    [
      "error result",
      conversation("r").errorResult("it broke"),
      turn(),
      [{ type: "message.completed", data: "" }, defaultUsage()],
    ],
    ["system init", c.init(), turn(), []],
    ["not an object", null, turn(), []],
  ];
  for (const [name, message, state, expected] of cases) {
    const events = mapper.mapSdkMessageToEvents(message, "s", state);
    assert.deepEqual(
      events.map((e) => JSON.stringify(e)),
      expected.map(({ type, ...rest }) => JSON.stringify({ type, sessionId: "s", ...rest })),
      name,
    );
  }
});

test("a turn's state follows its messages", () => {
  const state = mapper.newTurnState();
  const steps = [
    [c.assistant(text("before")), () => assert.equal(state.hasSeenTextDelta, false)],
    [textDelta("a"), () => assert.equal(state.hasSeenTextDelta, true)],
    [c.assistant(toolUse("t1", "Bash", { command: "ls" })), () => assert.equal(state.toolNames.get("t1"), "Bash")],
    [c.toolResults({ toolUseId: "t1", content: "x" }), () => assert.ok(state.finishedToolUseIds.has("t1"))],
  ];
  for (const [message, check] of steps) {
    mapper.mapSdkMessageToEvents(message, "s", state);
    check();
  }
});

test("run.usage: the turn's figures and cost, and the latest request's context against its model's window", () => {
  const r = conversation("sdk-u");
  const figures = { input: 3000, output: 700, cacheRead: 40000, cacheCreation: 1500, cost: 0.0731 };
  const other = { ...r.result("x", figures), num_turns: 3, duration_ms: 8100 };
  other.modelUsage = {
    "claude-haiku-4-5": { ...other.modelUsage["claude-sonnet-4-5"], contextWindow: 100000 },
    ...other.modelUsage,
  };
  // What the page is told of `other`, whichever model the turn used.
  const otherUsage = {
    inputTokens: 3000,
    outputTokens: 700,
    cacheReadTokens: 40000,
    cacheCreationTokens: 1500,
    costUsd: 0.0731,
    durationMs: 8100,
    numTurns: 3,
    models: ["claude-haiku-4-5", "claude-sonnet-4-5"],
  };
  // [name, result message, turn before it, expected event without session id]
  const cases = [
    [
      "the figures as the result message gives them",
      other,
      turn({ contextTokens: 41234, model: "claude-haiku-4-5" }),
      defaultUsage({ ...otherUsage, contextTokens: 41234, contextWindow: 100000 }),
    ],
    [
      "a model without figures: the widest window",
      other,
      turn({ contextTokens: 10, model: "claude-opus-4-1" }),
      defaultUsage({ ...otherUsage, contextTokens: 10 }),
    ],
    [
      "a result without usage or models",
      { type: "result", subtype: "success", result: "" },
      turn(),
      defaultUsage({
        inputTokens: 0,
        outputTokens: 0,
        costUsd: 0,
        durationMs: 0,
        numTurns: 0,
        models: [],
        contextWindow: 0,
      }),
    ],
  ];
  for (const [name, message, state, expected] of cases) {
    const { type, ...rest } = expected;
    assert.equal(
      JSON.stringify(mapper.usageEvent(message, "s", state)),
      JSON.stringify({ type, sessionId: "s", ...rest }),
      name,
    );
  }
});

test("the context is the latest main request's input, cache included", () => {
  const r = conversation("sdk-ctx");
  const start = (usage, extra = {}) =>
    r.streamEvent({
      type: "message_start",
      message: {
        ...r.assistant().message,
        model: "claude-haiku-4-5",
        usage: { ...r.assistant().message.usage, ...usage },
      },
      ...extra,
    });
  const state = mapper.newTurnState();
  const steps = [
    [start({ input_tokens: 5, cache_read_input_tokens: 1000, cache_creation_input_tokens: 200 }), 1205],
    // A sub-agent's request has a context of its own.
    [{ ...start({ input_tokens: 99999 }), parent_tool_use_id: "toolu_task" }, 1205],
    [r.assistant(text("x")), 12],
  ];
  for (const [message, expected] of steps) {
    mapper.mapSdkMessageToEvents(message, "s", state);
    assert.equal(state.contextTokens, expected);
  }
  assert.equal(state.model, "claude-sonnet-4-5");
});

test("isBudgetStop", () => {
  const r = conversation("sdk-b");
  assert.equal(mapper.isBudgetStop(r.budgetStop()), true);
  assert.equal(mapper.isBudgetStop(r.errorResult("x")), false);
  assert.equal(mapper.isBudgetStop(r.result("x")), false);
});

test("a long tool output is cut at 64 KiB on a character boundary, with its full size", () => {
  const max = mapper.MAX_TOOL_OUTPUT_BYTES;
  const note = (size) => `\n… [输出共 ${size} 字节，只保留前 64 KiB]`;
  // [name, output, expected]
  const cases = [
    ["at the limit", "a".repeat(max), "a".repeat(max)],
    ["one byte over", "a".repeat(max + 1), "a".repeat(max) + note(max + 1)],
    // The three bytes of "€" would straddle the limit: it goes whole.
    ["a character across the limit", "a".repeat(max - 1) + "€b", "a".repeat(max - 1) + note(max + 3)],
    ["a surrogate pair across the limit", "a".repeat(max - 2) + "😀", "a".repeat(max - 2) + note(max + 2)],
  ];
  for (const [name, output, expected] of cases) {
    const [event] = mapper.mapSdkMessageToEvents(
      c.toolResults({ toolUseId: "t", content: output }),
      "s",
      mapper.newTurnState(),
    );
    assert.equal(event.output, expected, name);
  }
});

test("hasStreamTextDelta and shouldTerminateTurnAfterSdkMessage", () => {
  const cases = [
    [textDelta("a"), true, false],
    [textDelta(""), false, false],
    [{ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta" } } }, false, false],
    [c.assistant(), false, false],
    [c.result("r"), false, true],
    [undefined, false, false],
  ];
  for (const [message, isDelta, ends] of cases) {
    assert.equal(mapper.hasStreamTextDelta(message), isDelta, JSON.stringify(message));
    assert.equal(mapper.shouldTerminateTurnAfterSdkMessage(message), ends, JSON.stringify(message));
  }
});
