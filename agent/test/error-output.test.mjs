// The error output of the SDK's process on its own: lines cut from pieces,
// secrets masked, the kept tail bounded, failures explained.
import assert from "node:assert/strict";
import { before, test } from "node:test";

import { importSource } from "./harness.mjs";

let m;

before(async () => {
  m = await importSource("sdk-error-output.ts");
});

function tail(secrets = []) {
  const written = [];
  const output = new m.ErrorOutputTail((line) => written.push(line), secrets);
  return { output, written };
}

test("writes each line under its tag as the pieces complete it", () => {
  const { output, written } = tail();
  output.push("first li");
  assert.deepEqual(written, []);
  output.push("ne\r\nsecond\n\n   \nthird");
  assert.deepEqual(written, ["[claude stderr] first line", "[claude stderr] second"]);
  output.end();
  assert.deepEqual(output.lines, ["first line", "second", "third"]);
});

test("never shows a Claude variable's value whole", () => {
  const secrets = m.claudeSecrets({
    ANTHROPIC_API_KEY: "sk-ant-key-1234567890",
    ANTHROPIC_BASE_URL: "http://10.1.2.3:8080",
    ANTHROPIC_MODEL: "",
    ANTHROPIC_AUTH_TOKEN: "tok-1234567890",
    HOME: "/home/user",
  });
  assert.deepEqual(
    secrets.map((s) => s.name),
    ["ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN"],
  );
  const { output, written } = tail(secrets);
  // A secret split across two pieces is still found once the line is whole.
  output.push("POST http://10.1.2.3:8080/v1/messages with key sk-ant-key-12");
  output.push("34567890 and tok-1234567890 failed in /home/user\n");
  assert.deepEqual(written, [
    "[claude stderr] POST [ANTHROPIC_BASE_URL]/v1/messages with key [ANTHROPIC_API_KEY] and [ANTHROPIC_AUTH_TOKEN] failed in /home/user",
  ]);
});

test("keeps a bounded tail of the turn's lines", () => {
  const cases = [
    {
      name: "many lines",
      push: (o) => {
        for (let i = 0; i < 80; i++) o.push(`line ${i}\n`);
      },
      check: (lines) => {
        assert.equal(lines.length, m.MAX_TAIL_LINES);
        assert.equal(lines.at(-1), "line 79");
      },
    },
    {
      name: "long lines",
      push: (o) => {
        for (let i = 0; i < 20; i++) o.push(`${i} ${"x".repeat(5000)}\n`);
      },
      check: (lines) => {
        assert.ok(lines.join("").length <= m.MAX_TAIL_BYTES, String(lines.join("").length));
        assert.match(lines.at(-1), /^19 x+…$/);
        assert.equal(lines.at(-1).length, m.MAX_KEPT_LINE_CHARS + 1);
      },
    },
    {
      name: "a piece that never ends its line",
      push: (o) => o.push("y".repeat(m.MAX_PENDING_CHARS * 3)),
      check: (lines) => assert.equal(lines.length, 3),
    },
  ];
  for (const c of cases) {
    const { output } = tail();
    c.push(output);
    c.check(output.lines);
  }
});

test("explains a failure with the last line that says something", () => {
  const exited = "Claude Code process exited with code 1";
  const cases = [
    ["no error output", [], exited],
    ["a reason", ["starting\n", "Error: Invalid model name\n"], `${exited}: Error: Invalid model name`],
    [
      "a stack trace after the reason",
      ["TypeError: x is not a function\n", "    at run (cli.js:1:2)\n", "    at main (cli.js:3:4)\n", "\n"],
      `${exited}: TypeError: x is not a function`,
    ],
    ["a reason without a line end", ["fatal: no access"], `${exited}: fatal: no access`],
    [
      "the root refusal",
      ["--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons\n"],
      `${exited}: --dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons\n` +
        m.ROOT_REFUSAL_ADVICE,
    ],
  ];
  for (const [name, pieces, expected] of cases) {
    const { output } = tail();
    for (const piece of pieces) output.push(piece);
    assert.equal(output.explain(exited), expected, name);
  }
  assert.match(m.ROOT_REFUSAL_ADVICE, /普通用户/);
});
