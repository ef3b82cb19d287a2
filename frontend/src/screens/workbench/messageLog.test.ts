import { describe, expect, it } from "vitest";
import type { MessageEntry } from "../../stores/workbench";
import { detailOf, displayTime, exportFileName, exportText, previewOf, toggleMark } from "./messageLog";

const entry = (type: MessageEntry["type"], content: string, timestamp = "2026-01-02T03:04:05Z"): MessageEntry => ({
  type,
  content,
  timestamp,
});

describe("time shown for an entry", () => {
  const now = new Date(2026, 4, 17, 15, 30, 0);
  it.each([
    ["today, as local clock time", new Date(2026, 4, 17, 9, 5, 7).toISOString(), "09:05:07"],
    ["today, just after midnight", new Date(2026, 4, 17, 0, 0, 1).toISOString(), "00:00:01"],
  ])("%s", (_name, timestamp, shown) => {
    expect(displayTime(timestamp, now)).toBe(shown);
  });

  it("another day shows the month, the day, hours and minutes", () => {
    const yesterday = new Date(2026, 4, 16, 23, 59, 58);
    expect(displayTime(yesterday.toISOString(), now)).toBe(
      yesterday.toLocaleString("zh-CN", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }),
    );
    expect(displayTime(yesterday.toISOString(), now)).not.toContain(":58");
  });

  it("a text that is not a time is shown as it is", () => {
    expect(displayTime("later", now)).toBe("later");
  });
});

describe("export", () => {
  it.each([
    [[], ""],
    [
      [entry("INFO", "正在连接到: ws://h/p", "2026-01-02T03:04:05.678Z")],
      "[2026-01-02T03:04:05.678Z] [INFO] 正在连接到: ws://h/p",
    ],
    [
      [entry("SEND", "a", "t1"), entry("RECEIVE", '{\n  "x": 1\n}', "t2"), entry("ERROR", "连接错误: EOF", "t3")],
      '[t1] [SEND] a\n[t2] [RECEIVE] {\n  "x": 1\n}\n[t3] [ERROR] 连接错误: EOF',
    ],
  ])("one line per entry, joined by line feeds with none after the last (%#)", (messages, text) => {
    expect(exportText(messages)).toBe(text);
  });

  it("names the file after the current time in milliseconds", () => {
    expect(exportFileName(1765665605123)).toBe("messages_1765665605123.txt");
  });
});

describe("rows", () => {
  it.each([
    ["x".repeat(80), "x".repeat(80)],
    ["x".repeat(81), `${"x".repeat(80)}...`],
    ["", ""],
  ])("previews the first 80 characters (%#)", (content, preview) => {
    expect(previewOf(content)).toBe(preview);
  });

  it.each([
    ['{"b":{"c":[1,2]}}', { text: '{\n  "b": {\n    "c": [\n      1,\n      2\n    ]\n  }\n}', isJson: true }],
    ["42", { text: "42", isJson: true }],
    ["hello", { text: "hello", isJson: false }],
    ['{"a":1} trailing', { text: '{"a":1} trailing', isJson: false }],
    ["", { text: "", isJson: false }],
  ])("an open row of %j shows and copies", (content, detail) => {
    expect(detailOf(content)).toEqual(detail);
  });
});

describe("marks for comparing", () => {
  const mark = (index: number) => ({ index, entry: entry("RECEIVE", `r${index}`) });
  const [m1, m2, m3] = [mark(1), mark(2), mark(3)];
  it.each([
    { name: "a first mark", marks: [], add: m1, result: [1] },
    { name: "a second mark", marks: [m1], add: m2, result: [1, 2] },
    { name: "a third replaces the oldest", marks: [m1, m2], add: m3, result: [2, 3] },
    { name: "a marked reply is unmarked", marks: [m1, m2], add: m1, result: [2] },
  ])("$name", ({ marks, add, result }) => {
    expect(toggleMark(marks, add).map((m) => m.index)).toEqual(result);
  });
});
