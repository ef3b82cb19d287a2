// The message mapper on its own, for the message shapes that a turn through
// the fake SDK does not reach easily.
import assert from "node:assert/strict";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import { before, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import { build } from "esbuild";

let mapper;

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-agent-mapper-"));
  const outfile = path.join(dir, "sdk-message-mapper.mjs");
  await build({
    entryPoints: [fileURLToPath(new URL("../src/sdk-message-mapper.ts", import.meta.url))],
    outfile,
    bundle: true,
    platform: "node",
    format: "esm",
    logLevel: "warning",
  });
  mapper = await import(pathToFileURL(outfile).href);
  fs.rmSync(dir, { recursive: true, force: true });
});

const deltaOf = (delta) => ({ type: "stream_event", event: { type: "content_block_delta", index: 0, delta } });
const start = (content_block) => ({
  type: "stream_event",
  event: { type: "content_block_start", index: 0, content_block },
});

test("mapSdkMessageToEvents", () => {
  // [name, message, flag before it, events without the session id]
  const cases = [
    ["text delta", deltaOf({ type: "text_delta", text: "a" }), true, [{ type: "message.delta", data: "a" }]],
    ["empty text delta", deltaOf({ type: "text_delta", text: "" }), false, []],
    ["JSON input delta", deltaOf({ type: "input_json_delta", partial_json: "{" }), false, []],
    [
      "tool start with string input",
      start({ type: "tool_use", name: "Bash", input: "ls" }),
      false,
      [{ type: "tool.started", toolName: "Bash", input: "ls" }],
    ],
    ["tool start without name", start({ type: "tool_use", input: {} }), false, []],
    ["text block start", start({ type: "text", text: "" }), false, []],
    ["other stream event", { type: "stream_event", event: { type: "message_stop" } }, false, []],
    [
      "assistant text while flag is set",
      { type: "assistant", message: { content: [{ type: "text", text: "x" }] } },
      true,
      [],
    ],
    ["assistant empty text", { type: "assistant", message: { content: [{ type: "text", text: "" }] } }, false, []],
    ["assistant content not a list", { type: "assistant", message: { content: "x" } }, false, []],
    [
      "assistant tool use without input",
      { type: "assistant", message: { content: [{ type: "tool_use", name: "Glob" }] } },
      true,
      [{ type: "tool.started", toolName: "Glob", input: "{}" }],
    ],
    [
      "assistant tool use with nested input",
      { type: "assistant", message: { content: [{ type: "tool_use", name: "Write", input: { a: [1, "<&>"] } }] } },
      false,
      [{ type: "tool.started", toolName: "Write", input: '{"a":[1,"<&>"]}' }],
    ],
    [
      "result without text",
      { type: "result", subtype: "error_during_execution" },
      false,
      [{ type: "message.completed", data: "" }],
    ],
    [
      "tool use summary",
      { type: "tool_use_summary", summary: "s", preceding_tool_use_ids: ["t"] },
      false,
      [{ type: "tool.finished", toolName: "unknown", output: "" }],
    ],
    ["system init", { type: "system", subtype: "init", session_id: "x" }, false, []],
    ["user message", { type: "user", message: { content: [{ type: "text", text: "q" }] } }, false, []],
    ["not an object", null, false, []],
  ];
  for (const [name, message, flag, expected] of cases) {
    const events = mapper.mapSdkMessageToEvents(message, "s", flag);
    assert.deepEqual(
      events.map((e) => JSON.stringify(e)),
      expected.map(({ type, ...rest }) => JSON.stringify({ type, sessionId: "s", ...rest })),
      name,
    );
  }
});

test("hasStreamTextDelta and shouldTerminateTurnAfterSdkMessage", () => {
  const cases = [
    [deltaOf({ type: "text_delta", text: "a" }), true, false],
    [deltaOf({ type: "text_delta", text: "" }), false, false],
    [deltaOf({ type: "text_delta" }), false, false],
    [{ type: "assistant", message: { content: [] } }, false, false],
    [{ type: "result", result: "r" }, false, true],
    [undefined, false, false],
  ];
  for (const [message, isDelta, ends] of cases) {
    assert.equal(mapper.hasStreamTextDelta(message), isDelta, JSON.stringify(message));
    assert.equal(mapper.shouldTerminateTurnAfterSdkMessage(message), ends, JSON.stringify(message));
  }
});
