import { describe, expect, it } from "vitest";
import { keyPathValueText, parseKeyPath, readKeyPath } from "./keyPath";

describe("reading a search as a key path", () => {
  it.each([
    ["header.sid", ["header", "sid"]],
    ["data.result.text", ["data", "result", "text"]],
    ["data.items[0]", ["data", "items", 0]],
    ["data.items[12].name", ["data", "items", 12, "name"]],
    ["data.items.0", ["data", "items", "0"]],
    ["[1].code", [1, "code"]],
    ["  header.sid  ", ["header", "sid"]],
    ["res::config.x", null],
    ["header", null],
    ["header.", null],
    [".header.sid", null],
    ["header..sid", null],
    ["data.items[x]", null],
    ["data.items[-1]", null],
    ["hello world.x", null],
    ["", null],
  ])("%j is %j", (text, path) => {
    expect(parseKeyPath(text)).toEqual(path);
  });
});

describe("the value a key path names", () => {
  const reply = {
    header: { sid: "abc", code: 0, note: null },
    data: { items: [{ name: "first" }, { name: "second" }], result: { text: "你好" } },
  };

  it.each([
    ["header.sid", { found: true, value: "abc" }],
    ["header.code", { found: true, value: 0 }],
    ["header.note", { found: true, value: null }],
    ["data.result", { found: true, value: { text: "你好" } }],
    ["data.items[1].name", { found: true, value: "second" }],
    ["data.items.0.name", { found: true, value: "first" }],
    ["data.items[2].name", { found: false }],
    ["data.items.first", { found: false }],
    ["header.missing", { found: false }],
    ["header.sid.length", { found: false }],
    ["header.toString", { found: false }],
    ["data.result.text.x", { found: false }],
  ])("%s gives %j", (path, result) => {
    expect(readKeyPath(reply, parseKeyPath(path)!)).toEqual(result);
  });

  it("a reply that is a list is entered by position", () => {
    expect(readKeyPath([{ code: 7 }], parseKeyPath("[0].code")!)).toEqual({ found: true, value: 7 });
    expect(readKeyPath({ code: 7 }, parseKeyPath("[0].code")!)).toEqual({ found: false });
  });

  it.each([
    ["abc", '"abc"'],
    [42, "42"],
    [null, "null"],
    [{ a: [1, 2] }, '{"a":[1,2]}'],
    ["x".repeat(70), `"${"x".repeat(59)}...`],
  ])("%j is shown as %s", (value, text) => {
    expect(keyPathValueText(value)).toBe(text);
  });
});
