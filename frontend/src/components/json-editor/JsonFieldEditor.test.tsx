import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { JsonFieldEditor, type JsonEditorMode } from "./JsonFieldEditor";
import type { JsonObject } from "./jsonFields";

// The editor's user keeps the object, as the workbench store does.
function setup(initial: JsonObject | undefined, mode: JsonEditorMode = "general") {
  const onChange = vi.fn();
  let setOutside: (v: JsonObject) => void = () => {};
  function Harness() {
    const [value, setValue] = useState<JsonObject | undefined>(initial);
    setOutside = setValue;
    return (
      <JsonFieldEditor
        title={mode === "headers" ? "Headers" : "Parameters"}
        mode={mode}
        value={value}
        onChange={(next) => {
          onChange(next);
          setValue(next);
        }}
      />
    );
  }
  const user = userEvent.setup();
  render(<Harness />);
  return { user, onChange, setOutside: (v: JsonObject) => act(() => setOutside(v)) };
}

const rawText = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: /JSON$/ });
const row = (key: string) =>
  screen.getByText(key, { selector: ".json-field__key" }).closest(".json-field__row") as HTMLElement;
const menuItems = () => screen.getAllByRole("menuitem").map((item) => item.textContent);

describe("JsonFieldEditor", () => {
  it.each([undefined, {}])("shows the empty state for %j and no tree or text", (value) => {
    setup(value);
    expect(screen.getByText("暂无数据，点击上方添加字段")).toBeTruthy();
    expect(screen.getByText("0 项")).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  describe("raw text", () => {
    it.each([
      ["[1, 2]", "根节点必须是对象"],
      ['{"a": ', "JSON 格式错误"],
      ["null", "根节点必须是对象"],
    ])("typing %j shows %j and keeps the last valid object", (text, message) => {
      const { onChange } = setup({ a: "x" });
      fireEvent.change(rawText(), { target: { value: text } });
      expect(screen.getByRole("alert").textContent).toBe(message);
      expect(onChange).not.toHaveBeenCalled();
      expect(rawText().value).toBe(text);
      expect(row("a")).toBeTruthy();
    });

    it("an object replaces the edited one without rewriting the text", () => {
      const { onChange } = setup({ a: "x" });
      fireEvent.change(rawText(), { target: { value: '{"a": "x",' } });
      fireEvent.change(rawText(), { target: { value: '{"b":[1]}' } });
      expect(screen.queryByRole("alert")).toBeNull();
      expect(onChange).toHaveBeenCalledTimes(1);
      expect(onChange).toHaveBeenLastCalledWith({ b: [1] });
      expect(rawText().value).toBe('{"b":[1]}');
      expect(row("b")).toBeTruthy();
    });

    it("a change in the tree rewrites the text and clears its error", async () => {
      const { user } = setup({ a: "x", b: 1 });
      fireEvent.change(rawText(), { target: { value: "{" } });
      await user.click(within(row("b")).getByRole("button", { name: "删除字段" }));
      expect(rawText().value).toBe('{\n  "a": "x"\n}');
      expect(screen.queryByRole("alert")).toBeNull();
    });

    it("a new value from outside is shown and rewrites the text", () => {
      const { setOutside, onChange } = setup({ a: "x" });
      fireEvent.change(rawText(), { target: { value: "oops" } });
      setOutside({ loaded: true });
      expect(rawText().value).toBe('{\n  "loaded": true\n}');
      expect(screen.queryByRole("alert")).toBeNull();
      expect(row("loaded")).toBeTruthy();
      expect(onChange).not.toHaveBeenCalled();
    });
  });

  describe("changes in the tree", () => {
    it("a dotted top-level field can be edited, retyped and deleted, one new object per change", async () => {
      const given: JsonObject = { "ctx.id": "a", ctx: { id: "nested" } };
      const frozen = structuredClone(given);
      const { user, onChange } = setup(given);

      await user.type(within(row("ctx.id")).getByRole("textbox"), "bc");
      expect(onChange).toHaveBeenCalledTimes(2);
      expect(onChange).toHaveBeenLastCalledWith({ "ctx.id": "abc", ctx: { id: "nested" } });
      const calls = onChange.mock.calls.map(([v]) => v);
      expect(new Set([...calls, given]).size).toBe(3);
      expect(given).toEqual(frozen);

      await user.click(within(row("ctx.id")).getByRole("button", { name: "更改类型" }));
      await user.click(screen.getByRole("menuitem", { name: "数字 (int)" }));
      expect(onChange).toHaveBeenLastCalledWith({ "ctx.id": 0, ctx: { id: "nested" } });

      await user.click(within(row("ctx.id")).getByRole("button", { name: "删除字段" }));
      expect(onChange).toHaveBeenLastCalledWith({ ctx: { id: "nested" } });
      expect(onChange).toHaveBeenCalledTimes(4);
    });

    it("offers the current type disabled in the retype menu", async () => {
      const { user } = setup({ flag: true });
      await user.click(within(row("flag")).getByRole("button", { name: "更改类型" }));
      expect(screen.getByRole("menuitem", { name: "布尔值 (bool)" }).getAttribute("aria-disabled")).toBe("true");
    });

    it("a boolean is switched and a number keeps its last valid value", async () => {
      const { user, onChange } = setup({ on: false, n: 5 });
      await user.click(within(row("on")).getByRole("switch"));
      expect(onChange).toHaveBeenLastCalledWith({ on: true, n: 5 });
      const number = within(row("n")).getByRole("spinbutton");
      fireEvent.change(number, { target: { value: "12" } });
      expect(onChange).toHaveBeenLastCalledWith({ on: true, n: 12 });
      fireEvent.change(number, { target: { value: "" } });
      expect(onChange).toHaveBeenCalledTimes(2);
    });

    it("removes a list item and moves the later ones up", async () => {
      const { user, onChange } = setup({ list: ["a", "b", "c"] });
      const second = screen.getByText("1", { selector: ".json-field__key" }).closest(".json-field__row") as HTMLElement;
      await user.click(within(second).getByRole("button", { name: "删除字段" }));
      expect(onChange).toHaveBeenLastCalledWith({ list: ["a", "c"] });
    });

    it("closes and opens a container's children", async () => {
      const { user } = setup({ obj: { inner: 1 } });
      expect(screen.getByText("inner")).toBeTruthy();
      await user.click(within(row("obj")).getByRole("button", { name: "收起" }));
      expect(screen.queryByText("inner")).toBeNull();
      expect(screen.getByText("{ 1 个字段 }")).toBeTruthy();
    });
  });

  describe("renaming", () => {
    it("taking another field's name leaves one field, with the renamed value, at the end", async () => {
      const { user, onChange } = setup({ first: 1, second: 2, third: 3 });
      await user.dblClick(screen.getByText("first"));
      const input = screen.getByRole<HTMLInputElement>("textbox", { name: "字段名" });
      expect(input.selectionStart).toBe(0);
      expect(input.selectionEnd).toBe(5);
      await user.clear(input);
      await user.type(input, "second{Enter}");
      expect(onChange).toHaveBeenCalledTimes(1);
      const result = onChange.mock.calls[0][0];
      expect(Object.entries(result)).toEqual([
        ["third", 3],
        ["second", 1],
      ]);
    });

    it.each([
      ["{Escape}", "Escape"],
      ["{Enter}", "an unchanged name"],
    ])("changes nothing on %s (%s)", async (keys) => {
      const { user, onChange } = setup({ key: 1 });
      await user.dblClick(screen.getByText("key"));
      await user.keyboard(keys);
      expect(onChange).not.toHaveBeenCalled();
      expect(screen.getByText("key")).toBeTruthy();
    });

    it.each(["1abc", "a.b", ""])("drops the malformed name %j without a word", async (name) => {
      const { user, onChange } = setup({ key: 1 });
      await user.dblClick(screen.getByText("key"));
      const input = screen.getByRole("textbox", { name: "字段名" });
      await user.clear(input);
      if (name) await user.type(input, name);
      await user.tab();
      expect(onChange).not.toHaveBeenCalled();
      expect(screen.queryByRole("dialog")).toBeNull();
    });

    it("commits when the input loses focus", async () => {
      const { user, onChange } = setup({ key: 1 });
      await user.dblClick(screen.getByText("key"));
      await user.keyboard("renamed");
      await user.tab();
      expect(onChange).toHaveBeenCalledWith({ renamed: 1 });
    });

    it("a list item's index cannot be renamed", async () => {
      const { user } = setup({ list: ["a"] });
      await user.dblClick(screen.getByText("0", { selector: ".json-field__key" }));
      expect(screen.queryByRole("textbox", { name: "字段名" })).toBeNull();
    });
  });

  describe("adding fields", () => {
    const allTypes = ["字符串 (str)", "数字 (int)", "布尔值 (bool)", "对象 (obj)", "数组 (arr)", "空值 (nil)"];

    it("headers mode offers only strings at the top, but all six inside a nested object", async () => {
      const { user } = setup({ nested: {} }, "headers");
      await user.click(screen.getByRole("button", { name: "添加字段" }));
      expect(menuItems()).toEqual(["字符串 (str)"]);
      await user.keyboard("{Escape}");
      await user.click(within(row("nested")).getByRole("button", { name: "添加子字段" }));
      expect(menuItems()).toEqual(allTypes);
    });

    it("the general mode offers all six at the top", async () => {
      const { user } = setup({});
      await user.click(screen.getByRole("button", { name: "添加字段" }));
      expect(menuItems()).toEqual(allTypes);
    });

    async function addTop(user: ReturnType<typeof userEvent.setup>, type: string, name: string | null) {
      await user.click(screen.getByRole("button", { name: "添加字段" }));
      await user.click(screen.getByRole("menuitem", { name: type }));
      const dialog = await screen.findByRole("dialog");
      expect(within(dialog).getByText("请输入字段名:")).toBeTruthy();
      if (name === null) {
        await user.click(within(dialog).getByRole("button", { name: "取消" }));
      } else {
        if (name) await user.type(within(dialog).getByRole("textbox"), name);
        await user.click(within(dialog).getByRole("button", { name: "确定" }));
      }
    }

    it("adds a named field of the chosen type last, dots allowed", async () => {
      const { user, onChange } = setup({ a: 1 });
      await addTop(user, "数组 (arr)", "ctx.list");
      expect(onChange).toHaveBeenCalledTimes(1);
      expect(Object.entries(onChange.mock.calls[0][0])).toEqual([
        ["a", 1],
        ["ctx.list", []],
      ]);
    });

    it("an existing name keeps its place and gets the new value", async () => {
      const { user, onChange } = setup({ a: 1, b: 2 });
      await addTop(user, "字符串 (str)", "a");
      expect(Object.entries(onChange.mock.calls[0][0])).toEqual([
        ["a", ""],
        ["b", 2],
      ]);
    });

    it.each([
      ["cancel", null],
      ["an empty answer", ""],
    ])("does nothing on %s", async (_what, name) => {
      const { user, onChange } = setup({ a: 1 });
      await addTop(user, "字符串 (str)", name);
      expect(onChange).not.toHaveBeenCalled();
      expect(screen.queryByRole("dialog")).toBeNull();
    });

    it("refuses a malformed name with 字段名格式无效", async () => {
      const { user, onChange } = setup({ a: 1 });
      await addTop(user, "字符串 (str)", "9lives");
      const alert = await screen.findByRole("dialog");
      expect(within(alert).getByText("字段名格式无效")).toBeTruthy();
      await user.click(within(alert).getByRole("button", { name: "确定" }));
      expect(onChange).not.toHaveBeenCalled();
    });

    it("appends to a list without asking, and asks for a key inside an object", async () => {
      const { user, onChange } = setup({ list: [1], obj: {} });
      await user.click(within(row("list")).getByRole("button", { name: "添加子字段" }));
      await user.click(screen.getByRole("menuitem", { name: "空值 (nil)" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(onChange).toHaveBeenLastCalledWith({ list: [1, null], obj: {} });

      await user.click(within(row("obj")).getByRole("button", { name: "添加子字段" }));
      await user.click(screen.getByRole("menuitem", { name: "数字 (int)" }));
      const dialog = await screen.findByRole("dialog");
      await user.type(within(dialog).getByRole("textbox"), "count{Enter}");
      expect(onChange).toHaveBeenLastCalledWith({ list: [1, null], obj: { count: 0 } });
    });
  });
});
