import { describe, expect, it } from "vitest";
import type { Expectation } from "../../types/run";
import { expectationsFromReply, mergeExpectations, normalizedChecks, valueOfText, valueText } from "./checks";

const eq = (path: string, value: unknown): Expectation => ({ kind: "frame", path, op: "eq", value, scope: "any" });

describe("expectations from a reply", () => {
  it.each([
    [
      "every scalar of an object, in order",
      { header: { code: 0, status: 2, sid: "abc@hf1" }, ok: true, none: null },
      [eq("header.code", 0), eq("header.status", 2), eq("header.sid", "abc@hf1"), eq("ok", true), eq("none", null)],
    ],
    ["the first items of a list", { items: [1, 2, 3, 4, 5, 6] }, [1, 2, 3, 4, 5].map((v, i) => eq(`items[${i}]`, v))],
    ["objects inside a list", { list: [{ a: 1 }] }, [eq("list[0].a", 1)]],
    ["a reply that is a list", [{ code: 7 }], [eq("[0].code", 7)]],
    ["a reply that is a scalar", 42, [eq("", 42)]],
    [
      "keys the path syntax cannot write are passed over",
      { "a.b": 1, 名字: 2, "x y": 3, "1st": 4, ok: 5 },
      [eq("ok", 5)],
    ],
    ["digits are a key after the first step", { a: { "0": "zero" } }, [eq("a.0", "zero")]],
    [
      "a long text is expected to exist",
      { text: "x".repeat(201) },
      [{ kind: "frame", path: "text", op: "exists", scope: "any" }],
    ],
    ["an empty object gives nothing", {}, []],
  ])("%s", (_, reply, expected) => {
    expect(expectationsFromReply(reply)).toEqual(expected);
  });

  it("stops at the limit", () => {
    const reply = Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`k${i}`, i]));
    expect(expectationsFromReply(reply)).toHaveLength(30);
    expect(expectationsFromReply(reply, 3).map((e) => e.path)).toEqual(["k0", "k1", "k2"]);
  });

  it("adds only what is not there yet", () => {
    const merged = mergeExpectations([eq("a", 1)], [eq("a", 1), eq("a", 2), eq("a", 2)]);
    expect(merged).toEqual([eq("a", 1), eq("a", 2)]);
  });
});

describe("values typed into the editor", () => {
  it.each([
    ["0", 0],
    ['"0"', "0"],
    ["true", true],
    ["null", null],
    ['{"a":1}', { a: 1 }],
    ["你好", "你好"],
    ["  ", ""],
  ])("%j reads as %j", (text, value) => {
    expect(valueOfText(text)).toEqual(value);
  });

  it.each([
    [0, "0"],
    ["0", '"0"'],
    [undefined, ""],
  ])("%j shows as %j", (value, text) => {
    expect(valueText(value)).toBe(text);
  });

  it("leaves out an end condition without a path and a time limit that is not one", () => {
    expect(normalizedChecks({ expect: [], end: { path: " ", op: "eq", value: 2 }, timeoutMs: -5 })).toEqual({
      expect: [],
      end: null,
      timeoutMs: 0,
    });
    expect(normalizedChecks({ expect: [], end: { path: "h.s", op: "eq", value: 2 }, timeoutMs: 1500.4 })).toEqual({
      expect: [],
      end: { path: "h.s", op: "eq", value: 2 },
      timeoutMs: 1500,
    });
  });
});
