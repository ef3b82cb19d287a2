import { describe, expect, it } from "vitest";
import type { HistoryRequest } from "../../types/request";
import { pagesOf, rowWindow, scopeArgument, withStarred, type HistoryScope, type RowWindow } from "./historyView";

const list: HistoryRequest[] = [
  { id: "1", name: "Login", path: "ws://prod/v2.1/nevo/ws", scope: "local", starred: true },
  { id: "2", name: "weather", path: "ws://gray/v2.1/nevo/ws", scope: "public" },
  { id: "3", path: "ws://LOCAL/x", scope: "local" },
  { id: "4", name: "team", path: "", scope: "team", starred: false },
];

describe("the rows drawn and the pages asked for", () => {
  it.each<[string, [number, number, number, number, number], RowWindow]>([
    ["the top", [0, 400, 100, 1000, 2], { first: 0, last: 6 }],
    ["scrolled into the middle", [10050, 400, 100, 1000, 2], { first: 98, last: 107 }],
    ["the end", [99600, 400, 100, 1000, 2], { first: 994, last: 1000 }],
    ["fewer rows than fit", [0, 400, 100, 3, 2], { first: 0, last: 3 }],
    ["an empty list", [0, 400, 100, 0, 2], { first: 0, last: 0 }],
    ["not laid out yet: the first page", [0, 0, 100, 1000, 2], { first: 0, last: 50 }],
    ["scrolled past a list that shrank", [99600, 400, 100, 10, 2], { first: 10, last: 10 }],
  ])("%s", (_name, [top, height, stride, count, overscan], expected) => {
    expect(rowWindow(top, height, stride, count, overscan)).toEqual(expected);
  });

  it.each<[RowWindow, number[]]>([
    [{ first: 0, last: 6 }, [0]],
    [{ first: 48, last: 52 }, [0, 1]],
    [{ first: 50, last: 100 }, [1]],
    [{ first: 99, last: 151 }, [1, 2, 3]],
    [{ first: 5, last: 5 }, []],
  ])("rows %j are on pages %j", (window, pages) => {
    expect(pagesOf(window)).toEqual(pages);
  });

  it.each<[HistoryScope, string]>([
    ["all", ""],
    ["local", "local"],
    ["public", "public"],
    ["starred", "starred"],
  ])("the chip %s asks for the scope %j", (scope, argument) => {
    expect(scopeArgument(scope)).toBe(argument);
  });
});

it("flips one entry's star on a copy", () => {
  const next = withStarred(list, "2", true);
  expect(next.map((e) => !!e.starred)).toEqual([true, true, false, false]);
  expect(list[1].starred).toBeUndefined();
});
