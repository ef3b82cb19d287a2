import { describe, expect, it } from "vitest";
import { diffLines, sideBySide, splitLines, type LineDiff } from "./lineDiff";

const lines = (...l: string[]) => l.join("\n");

// Each side read back from the diff, with the line numbers it gives.
function sides(diff: LineDiff) {
  const left = diff.lines.filter((l) => l.kind !== "added");
  const right = diff.lines.filter((l) => l.kind !== "removed");
  return {
    left: left.map((l) => l.text),
    right: right.map((l) => l.text),
    leftNumbers: left.map((l) => l.left),
    rightNumbers: right.map((l) => l.right),
  };
}

const compact = (diff: LineDiff) =>
  diff.lines.map((l) => (l.kind === "same" ? " " : l.kind === "added" ? "+" : "-") + l.text);

describe("line diff", () => {
  it.each([
    { name: "equal texts", a: lines("a", "b"), b: lines("a", "b"), edits: 0 },
    { name: "both empty", a: "", b: "", edits: 0 },
    { name: "everything added", a: "", b: lines("x", "y"), edits: 2 },
    { name: "everything removed", a: lines("x", "y"), b: "", edits: 2 },
    {
      name: "one value changed",
      a: lines("{", '  "v": 1,', '  "w": 2', "}"),
      b: lines("{", '  "v": 9,', '  "w": 2', "}"),
      edits: 2,
    },
    // The textbook pair: five edits at the fewest.
    { name: "ABCABBA against CBABAC", a: lines(..."ABCABBA"), b: lines(..."CBABAC"), edits: 5 },
    { name: "repeated lines", a: lines("x", "x", "x", "y"), b: lines("y", "x", "x", "x"), edits: 2 },
    { name: "a line moved from end to start", a: lines("1", "2", "3", "4"), b: lines("4", "1", "2", "3"), edits: 2 },
  ])("$name: each side reads back whole, numbered, with the fewest edits", ({ a, b, edits }) => {
    const diff = diffLines(a, b);
    const read = sides(diff);
    expect(read.left).toEqual(splitLines(a));
    expect(read.right).toEqual(splitLines(b));
    expect(read.leftNumbers).toEqual(splitLines(a).map((_, i) => i + 1));
    expect(read.rightNumbers).toEqual(splitLines(b).map((_, i) => i + 1));
    expect(diff.added + diff.removed).toBe(edits);
    expect(diff.exact).toBe(true);
  });

  it("keeps the unchanged lines between edits in place", () => {
    expect(compact(diffLines(lines("a", "b", "c", "d", "e"), lines("a", "B", "c", "e", "f")))).toEqual([
      " a",
      "-b",
      "+B",
      " c",
      "-d",
      " e",
      "+f",
    ]);
  });

  it("finds a few changes in large JSON texts exactly", () => {
    const reply = (changed: boolean) =>
      JSON.stringify(
        { items: Array.from({ length: 3000 }, (_, i) => ({ id: i, text: changed && i % 1000 === 7 ? "new" : "old" })) },
        null,
        2,
      );
    const diff = diffLines(reply(false), reply(true));
    expect(diff).toMatchObject({ added: 3, removed: 3, exact: true });
    expect(diff.lines.filter((l) => l.kind === "added").map((l) => l.right)).toEqual([
      2 + 7 * 4 + 3,
      2 + 1007 * 4 + 3,
      2 + 2007 * 4 + 3,
    ]);
  });

  it("past the edit limit shows the differing middle as one block each way", () => {
    const a = lines("head", ...Array.from({ length: 50 }, (_, i) => `a${i}`), "tail");
    const b = lines("head", ...Array.from({ length: 40 }, (_, i) => `b${i}`), "tail");
    const bounded = diffLines(a, b, 20);
    expect(bounded).toMatchObject({ added: 40, removed: 50, exact: false });
    expect(compact(bounded)[0]).toBe(" head");
    expect(compact(bounded).at(-1)).toBe(" tail");
    expect(sides(bounded).left).toEqual(splitLines(a));
    expect(sides(bounded).right).toEqual(splitLines(b));
    expect(diffLines(a, b)).toMatchObject({ added: 40, removed: 50, exact: true });
  });
});

describe("side by side", () => {
  it("pairs removed lines with the added lines in their place and leaves the rest alone", () => {
    const rows = sideBySide(diffLines(lines("a", "b", "c", "d"), lines("a", "B", "c", "x", "y")));
    expect(
      rows.map((r) => [
        r.kind,
        r.left?.number ?? null,
        r.left?.text ?? null,
        r.right?.number ?? null,
        r.right?.text ?? null,
      ]),
    ).toEqual([
      ["same", 1, "a", 1, "a"],
      ["changed", 2, "b", 2, "B"],
      ["same", 3, "c", 3, "c"],
      ["changed", 4, "d", 4, "x"],
      ["added", null, null, 5, "y"],
    ]);
  });

  it("a run of removals longer than its additions ends in removed rows", () => {
    const rows = sideBySide(diffLines(lines("1", "2", "3"), lines("9")));
    expect(rows.map((r) => r.kind)).toEqual(["changed", "removed", "removed"]);
  });
});
