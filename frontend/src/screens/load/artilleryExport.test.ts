import { describe, expect, it } from "vitest";
import { leadingComments } from "./artilleryExport";

describe("the scenario's leading comments", () => {
  it("are the comment lines before the first line of YAML", () => {
    const cases: [string, string, string[]][] = [
      [
        "variables listed",
        "# Set before running:\n#   TORVANE_API_SECRET\n#   TORVANE_VAR_token\nconfig:\n  target: https://h\n# later: not read\n",
        ["Set before running:", "  TORVANE_API_SECRET", "  TORVANE_VAR_token"],
      ],
      ["blank comment lines at the ends", "#\n# one\n#\nconfig: {}\n", ["one"]],
      ["Windows line ends and a byte order mark", "\uFEFF# a\r\n# b\r\nconfig: {}\r\n", ["a", "b"]],
      ["no comments", "config:\n  target: https://h\n", []],
      ["an empty file", "", []],
    ];
    for (const [name, yml, lines] of cases) expect(leadingComments(yml), name).toEqual(lines);
  });
});
