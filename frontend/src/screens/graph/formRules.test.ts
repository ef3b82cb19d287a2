import { describe, expect, it } from "vitest";
import type { FormItem, GraphInput, JsonValue } from "../../types/graph";
import {
  EMPTY_SELECT_VALUE,
  isItemVisible,
  selectOptionsOf,
  selectValueOf,
  shownItems,
  storedSelectValue,
} from "./formRules";

const item = (part: Partial<FormItem>): FormItem => ({
  type: "select",
  field: "f",
  label: "F",
  default: null,
  ...part,
});

describe("visibility", () => {
  it.each<[string, JsonValue, GraphInput, boolean]>([
    ["equal boolean", true, { sw: true }, true],
    ["other boolean", true, { sw: false }, false],
    ["text for a boolean", true, { sw: "true" }, false],
    ["boolean for a text", "true", { sw: true }, false],
    ["number for a text", "1", { sw: 1 }, false],
    ["equal text", "carMaster", { sw: "carMaster" }, true],
    ["field missing", "", {}, false],
    ["null for an empty text", "", { sw: null }, false],
  ])("%s", (_, expected, input, shown) => {
    expect(isItemVisible(item({ visible: { field: "sw", value: expected } }), input)).toBe(shown);
  });

  it("always shows an item without a condition", () => {
    expect(isItemVisible(item({}), {})).toBe(true);
  });

  it("shows only selects and checkboxes whose condition holds, in order", () => {
    const section = {
      title: "S",
      items: [
        item({ field: "a" }),
        item({ field: "b", type: "text" }),
        item({ field: "c", type: "checkbox", visible: { field: "a", value: "on" } }),
        item({ field: "d", type: "checkbox" }),
      ],
    };
    expect(shownItems(section, { a: "on" }).map((i) => i.field)).toEqual(["a", "c", "d"]);
    expect(shownItems(section, { a: "off" }).map((i) => i.field)).toEqual(["a", "d"]);
    expect(shownItems({ title: "empty", items: null }, {})).toEqual([]);
  });
});

describe("selects", () => {
  const judge = item({
    field: "judgeDomain",
    default: "",
    options: [
      { label: "空（无判断结果）", value: "" },
      { label: "本车强绑定", value: "carMaster_strong" },
    ],
  });

  it("holds the empty option under the marker", () => {
    expect(selectOptionsOf(judge)).toEqual([
      { value: EMPTY_SELECT_VALUE, label: "空（无判断结果）" },
      { value: "carMaster_strong", label: "本车强绑定" },
    ]);
    expect(selectOptionsOf(item({}))).toEqual([]);
  });

  it.each<[string, FormItem, GraphInput, string]>([
    ["the input's value", judge, { judgeDomain: "carMaster_strong" }, "carMaster_strong"],
    ["the empty value as the marker", judge, { judgeDomain: "" }, EMPTY_SELECT_VALUE],
    ["the default when the field is missing", item({ default: "direct" }), {}, "direct"],
    ["the default when the field is null", item({ default: "direct" }), { f: null }, "direct"],
    ["a number as text", item({}), { f: 2 }, "2"],
    ["a boolean as text", item({}), { f: false }, "false"],
    ["the marker when neither is set", item({}), {}, EMPTY_SELECT_VALUE],
  ])("shows %s", (_, formItem, input, shown) => {
    expect(selectValueOf(formItem, input)).toBe(shown);
  });

  it("stores the empty string for the marker and any other choice as it is", () => {
    expect(storedSelectValue(EMPTY_SELECT_VALUE)).toBe("");
    expect(storedSelectValue("carMaster_weak")).toBe("carMaster_weak");
  });
});
