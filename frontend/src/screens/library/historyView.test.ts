import { describe, expect, it } from "vitest";
import type { HistoryRequest } from "../../types/request";
import { filterHistory, relativeTime, withStarred, type HistoryScope } from "./historyView";

const list: HistoryRequest[] = [
  { id: "1", name: "Login", path: "ws://prod/v2.1/nevo/ws", scope: "local", starred: true },
  { id: "2", name: "weather", path: "ws://gray/v2.1/nevo/ws", scope: "public" },
  { id: "3", path: "ws://LOCAL/x", scope: "local" },
  { id: "4", name: "team", path: "", scope: "team", starred: false },
];

describe("history filter", () => {
  it.each<[HistoryScope, string, string[]]>([
    ["all", "", ["1", "2", "3", "4"]],
    ["local", "", ["1", "3"]],
    ["public", "", ["2"]],
    ["starred", "", ["1"]],
    ["all", "GRAY", ["2"]],
    ["all", "login", ["1"]],
    ["local", "local", ["3"]],
    ["starred", "weather", []],
  ])("scope %s with search %j", (scope, search, ids) => {
    expect(filterHistory(list, scope, search).map((e) => e.id)).toEqual(ids);
  });
});

describe("relative time", () => {
  const now = Date.UTC(2026, 0, 10, 12, 0, 0);
  const ago = (seconds: number) => now / 1000 - seconds;
  it.each([
    [0, "刚刚"],
    [59, "刚刚"],
    [-30, "刚刚"],
    [60, "1 分钟前"],
    [3599, "59 分钟前"],
    [3600, "1 小时前"],
    [86399, "23 小时前"],
    [86400, "1 天前"],
    [7 * 86400 - 1, "6 天前"],
  ])("%d seconds ago is %s", (seconds, text) => {
    expect(relativeTime(ago(seconds), now)).toBe(text);
  });

  it("from a week on shows the local date and time", () => {
    const at = ago(7 * 86400);
    expect(relativeTime(at, now)).toBe(
      new Date(at * 1000).toLocaleString("zh-CN", {
        month: "2-digit",
        day: "2-digit",
        hour: "2-digit",
        minute: "2-digit",
      }),
    );
  });
});

it("flips one entry's star on a copy", () => {
  const next = withStarred(list, "2", true);
  expect(next.map((e) => !!e.starred)).toEqual([true, true, false, false]);
  expect(list[1].starred).toBeUndefined();
});
