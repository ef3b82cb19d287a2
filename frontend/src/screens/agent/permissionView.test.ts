import { describe, expect, it } from "vitest";
import { describeToolUse } from "./permissionView";

describe("describeToolUse", () => {
  it.each([
    ["Bash", { command: "ls -la", description: "List" }, { kind: "bash", command: "ls -la", description: "List" }],
    ["Bash", { command: "ls" }, { kind: "bash", command: "ls", description: "" }],
    [
      "Edit",
      { file_path: "/a.ts", old_string: "x", new_string: "y", replace_all: true },
      { kind: "edit", path: "/a.ts", replaceAll: true, edits: [{ before: "x", after: "y" }] },
    ],
    [
      "MultiEdit",
      {
        file_path: "/a.ts",
        edits: [
          { old_string: "a", new_string: "b" },
          { old_string: "c", new_string: "" },
        ],
      },
      {
        kind: "edit",
        path: "/a.ts",
        replaceAll: false,
        edits: [
          { before: "a", after: "b" },
          { before: "c", after: "" },
        ],
      },
    ],
    ["Write", { file_path: "/n.txt", content: "" }, { kind: "write", path: "/n.txt", content: "" }],
    // Shapes the tool does not have: the input as it came, laid out.
    ["Bash", { cmd: "ls" }, { kind: "other", text: '{\n  "cmd": "ls"\n}' }],
    [
      "Edit",
      { file_path: "/a.ts", old_string: 1 },
      { kind: "other", text: '{\n  "file_path": "/a.ts",\n  "old_string": 1\n}' },
    ],
    [
      "MultiEdit",
      { file_path: "/a.ts", edits: [{}] },
      { kind: "other", text: '{\n  "file_path": "/a.ts",\n  "edits": [\n    {}\n  ]\n}' },
    ],
    ["Write", { file_path: "/n.txt" }, { kind: "other", text: '{\n  "file_path": "/n.txt"\n}' }],
  ])("%s %j", (tool, input, view) => {
    expect(describeToolUse(tool, JSON.stringify(input))).toEqual(view);
  });

  it.each(["not json", "[1,2]", "null", '"ls"'])("an input that is no object shows as it came: %s", (input) => {
    expect(describeToolUse("Bash", input)).toEqual({ kind: "other", text: input });
  });
});
