import { describe, expect, it } from "vitest";
import type { HistoryRequest } from "../../types/request";
import { filterHistory, withStarred, type HistoryScope } from "./historyView";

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

it("flips one entry's star on a copy", () => {
  const next = withStarred(list, "2", true);
  expect(next.map((e) => !!e.starred)).toEqual([true, true, false, false]);
  expect(list[1].starred).toBeUndefined();
});
