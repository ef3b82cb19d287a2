import { describe, expect, it } from "vitest";
import {
  JSON_TYPES,
  addChildAt,
  checkNewFieldName,
  deleteAt,
  getAt,
  jsonTypeOf,
  parseNumberInput,
  parseRawObject,
  renameAt,
  retypeAt,
  setAt,
  typeMenuLabel,
  type JsonObject,
} from "./jsonFields";

const sample = (): JsonObject => ({
  "a.b": "dotted",
  a: { b: "nested" },
  list: [1, { x: true }, "three"],
  n: 5,
  off: null,
});

describe("value types", () => {
  it.each([
    ["text", "string"],
    [0, "number"],
    [false, "boolean"],
    [{}, "object"],
    [[], "array"],
    [null, "null"],
  ] as const)("%j is %s", (value, type) => {
    expect(jsonTypeOf(value as never)).toBe(type);
  });

  it("labels menu entries with the short name", () => {
    expect(JSON_TYPES.map(typeMenuLabel)).toEqual([
      "字符串 (str)",
      "数字 (int)",
      "布尔值 (bool)",
      "对象 (obj)",
      "数组 (arr)",
      "空值 (nil)",
    ]);
  });
});

describe("changes by key chain", () => {
  it.each([
    {
      name: "a dotted top-level key is one key, not a path",
      op: (o: JsonObject) => setAt(o, ["a.b"], "changed"),
      check: (r: JsonObject) => {
        expect(r["a.b"]).toBe("changed");
        expect(r.a).toEqual({ b: "nested" });
      },
    },
    {
      name: "a nested key is reached through its parents",
      op: (o: JsonObject) => setAt(o, ["a", "b"], 7),
      check: (r: JsonObject) => {
        expect(r.a).toEqual({ b: 7 });
        expect(r["a.b"]).toBe("dotted");
      },
    },
    {
      name: "a list item is reached by index",
      op: (o: JsonObject) => setAt(o, ["list", 1, "x"], false),
      check: (r: JsonObject) => expect(r.list).toEqual([1, { x: false }, "three"]),
    },
    {
      name: "an existing key keeps its place",
      op: (o: JsonObject) => setAt(o, ["a"], "flat"),
      check: (r: JsonObject) => expect(Object.keys(r)).toEqual(["a.b", "a", "list", "n", "off"]),
    },
    {
      name: "a new key goes last",
      op: (o: JsonObject) => setAt(o, ["fresh"], ""),
      check: (r: JsonObject) => expect(Object.keys(r).at(-1)).toBe("fresh"),
    },
    {
      name: "retyping gives the new type's new value",
      op: (o: JsonObject) => retypeAt(o, ["a.b"], "array"),
      check: (r: JsonObject) => expect(r["a.b"]).toEqual([]),
    },
    {
      name: "deleting a dotted key leaves the nested one",
      op: (o: JsonObject) => deleteAt(o, ["a.b"]),
      check: (r: JsonObject) =>
        expect(r).toEqual({ a: { b: "nested" }, list: [1, { x: true }, "three"], n: 5, off: null }),
    },
    {
      name: "deleting a list item moves the later items up",
      op: (o: JsonObject) => deleteAt(o, ["list", 0]),
      check: (r: JsonObject) => expect(r.list).toEqual([{ x: true }, "three"]),
    },
    {
      name: "adding to a list appends the new value",
      op: (o: JsonObject) => addChildAt(o, ["list"], "object"),
      check: (r: JsonObject) => expect(r.list).toEqual([1, { x: true }, "three", {}]),
    },
    {
      name: "adding to an object sets the key",
      op: (o: JsonObject) => addChildAt(o, ["a"], "boolean", "flag"),
      check: (r: JsonObject) => expect(r.a).toEqual({ b: "nested", flag: false }),
    },
    {
      name: "a field named __proto__ is an ordinary field",
      op: (o: JsonObject) => setAt(o, ["__proto__"], { polluted: true }),
      check: (r: JsonObject) => {
        expect(Object.hasOwn(r, "__proto__")).toBe(true);
        expect(JSON.parse(JSON.stringify(r)).__proto__).toEqual({ polluted: true });
        expect(Object.getPrototypeOf(r)).toBe(Object.prototype);
      },
    },
  ])("$name", ({ op, check }) => {
    const original = sample();
    const result = op(original);
    expect(result).not.toBeNull();
    check(result!);
    // The given object is never changed.
    expect(original).toEqual(sample());
  });

  it.each([
    { name: "a missing parent", op: (o: JsonObject) => setAt(o, ["nope", "x"], 1) },
    { name: "an index past the end", op: (o: JsonObject) => deleteAt(o, ["list", 9]) },
    { name: "a missing key", op: (o: JsonObject) => deleteAt(o, ["constructor"]) },
    { name: "adding into a string", op: (o: JsonObject) => addChildAt(o, ["a.b"], "string", "k") },
  ])("does nothing for $name", ({ op }) => {
    expect(op(sample())).toBeNull();
  });

  it("copies values deeply, so later edits of the result never reach the input", () => {
    const original = sample();
    const result = setAt(original, ["n"], 6)!;
    (result.a as JsonObject).b = "mutated";
    expect(original.a).toEqual({ b: "nested" });
  });

  it("reads through the chain", () => {
    expect(getAt(sample(), ["list", 1, "x"])).toBe(true);
    expect(getAt(sample(), ["a", "b", "c"])).toBeUndefined();
  });
});

describe("renaming", () => {
  it.each([
    {
      name: "moves the renamed field to the end",
      from: "n",
      to: "m",
      keys: ["a.b", "a", "list", "off", "m"],
      value: 5,
    },
    {
      name: "takes over a field that already had the new name, leaving one field at the end",
      from: "n",
      to: "a",
      keys: ["a.b", "list", "off", "a"],
      value: 5,
    },
    { name: "allows _ and $", from: "off", to: "$_x1", keys: ["a.b", "a", "list", "n", "$_x1"], value: null },
  ])("$name", ({ from, to, keys, value }) => {
    const result = renameAt(sample(), [], from, to)!;
    expect(Object.keys(result)).toEqual(keys);
    expect(result[to]).toEqual(value);
  });

  it.each([
    ["", "empty"],
    ["n", "unchanged"],
    ["1n", "starting with a digit"],
    ["a.c", "holding a dot"],
    ["with space", "holding a space"],
  ])("drops the name %j (%s)", (to) => {
    expect(renameAt(sample(), [], "n", to)).toBeNull();
  });

  it("renames inside a nested object", () => {
    expect(renameAt(sample(), ["a"], "b", "c")!.a).toEqual({ c: "nested" });
  });

  it("renames a dotted key", () => {
    const result = renameAt(sample(), [], "a.b", "ab")!;
    expect(result.ab).toBe("dotted");
    expect(result.a).toEqual({ b: "nested" });
  });
});

describe("new field names", () => {
  it.each([
    [null, "cancel"],
    ["", "cancel"],
    ["appid", "ok"],
    ["_x", "ok"],
    ["$x", "ok"],
    ["ctx.user.id", "ok"],
    ["9lives", "invalid"],
    [".x", "invalid"],
    ["a-b", "invalid"],
    ["中文", "invalid"],
    [" x", "invalid"],
  ] as const)("%j is %s", (name, outcome) => {
    expect(checkNewFieldName(name)).toBe(outcome);
  });
});

describe("raw text", () => {
  it.each([
    ['{"a":1}', { ok: true, value: { a: 1 } }],
    ["{}", { ok: true, value: {} }],
    ['{"a":', { ok: false, error: "JSON 格式错误" }],
    ["", { ok: false, error: "JSON 格式错误" }],
    ["[1,2]", { ok: false, error: "根节点必须是对象" }],
    ["null", { ok: false, error: "根节点必须是对象" }],
    ['"text"', { ok: false, error: "根节点必须是对象" }],
    ["12", { ok: false, error: "根节点必须是对象" }],
    ["true", { ok: false, error: "根节点必须是对象" }],
  ])("%j", (text, expected) => {
    expect(parseRawObject(text)).toEqual(expected);
  });
});

describe("number input", () => {
  it.each([
    ["42", 42],
    ["-3.5", -3.5],
    ["1e3", 1000],
    [".5", 0.5],
    ["", null],
    ["-", null],
    ["abc", null],
    ["12abc", null],
    ["0x10", null],
    ["1e999", null],
  ] as const)("%j reads as %j", (text, n) => {
    expect(parseNumberInput(text)).toBe(n);
  });
});
