import { describe, expect, it } from "vitest";
import { maskSecrets, parseTemplate, referenceNames, undefinedVariablesMessage } from "./references";

// The same texts the application's resolver is tested with, so the marks
// find exactly the references the send resolves.
describe("references", () => {
  it.each([
    { text: "plain {text} }}", names: [] },
    { text: "ws://{{host}}/v2", names: ["host"] },
    { text: "{{ host }}", names: ["host"] },
    { text: "{{用户}}", names: ["用户"] },
    { text: "{{a}}{{a}} {{b-c.d_e}}", names: ["a", "b-c.d_e"] },
    { text: "\\{{host}} and {{uid}}", names: ["uid"] },
    { text: '{{"a":1}} {{}} {{a b}}', names: [] },
    { text: "{{{host}}}", names: ["host"] },
    { text: "{{host", names: [] },
    { text: "{{$uuid}} {{$nope}}", names: ["$uuid", "$nope"] },
  ])("$text refers to $names", ({ text, names }) => {
    expect(referenceNames(text)).toEqual(names);
  });

  it("splits a text into plain pieces and references", () => {
    expect(parseTemplate("a{{x}}b\\{{y}}{{ $uuid }}")).toEqual([
      { reference: false, text: "a" },
      { reference: true, name: "x" },
      { reference: false, text: "b{{y}}" },
      { reference: true, name: "$uuid" },
    ]);
    expect(parseTemplate("")).toEqual([]);
  });

  it("masks secret values, the longest first, and leaves short ones", () => {
    expect(maskSecrets("k=abcd-long&j=abcd&p=123", ["abcd", "abcd-long", "123", ""])).toBe("k=****&j=****&p=123");
  });

  it("names what is not defined", () => {
    expect(undefinedVariablesMessage(["a", "b"])).toBe("未定义的变量: a, b");
  });
});
