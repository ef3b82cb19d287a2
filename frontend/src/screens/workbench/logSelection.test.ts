import { describe, expect, it } from "vitest";
import type { MessageEntry } from "../../stores/workbench";
import { compileSearch, NO_SEARCH, type LogSearch } from "./logSearch";
import { deadlineIn, LogSelection } from "./logSelection";
import type { MessageFilter } from "./messageLog";

const make = (n: number, from = 0): MessageEntry[] =>
  Array.from({ length: n }, (_, k) => {
    const i = from + k;
    return {
      type: i % 3 === 0 ? "SEND" : "RECEIVE",
      content: `frame ${i}${i % 10 === 7 ? " seven" : ""}`,
      timestamp: "t",
    };
  });

const shownOf = (selection: LogSelection) => Array.from({ length: selection.count }, (_, p) => selection.entryIndex(p));

describe("the entries the log shows", () => {
  it.each([
    { name: "everything", filter: "ALL" as const, query: "", shown: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], total: 10 },
    { name: "one type", filter: "SEND" as const, query: "", shown: [0, 3, 6, 9], total: 4 },
    { name: "a search", filter: "ALL" as const, query: "SEVEN", shown: [7], total: 10 },
    { name: "a type and a search", filter: "RECEIVE" as const, query: "/frame [0-4]$/", shown: [1, 2, 4], total: 6 },
    { name: "an invalid search narrows nothing", filter: "SEND" as const, query: "/(/", shown: [0, 3, 6, 9], total: 4 },
  ])("$name", ({ filter, query, shown, total }) => {
    const selection = new LogSelection();
    selection.update(make(10), filter, compileSearch(query));
    expect(selection.advance()).toBe(true);
    expect(shownOf(selection)).toEqual(shown);
    expect(selection.total).toBe(total);
  });

  it("looks only at the new entries of a grown log", () => {
    const search = compileSearch("seven");
    const selection = new LogSelection();
    const first = make(20);
    selection.update(first, "ALL", search);
    selection.advance();
    // An entry seen before that changed in place would be looked at again
    // if the selection started over; it must not be.
    first[7] = { ...first[7], content: "changed" };
    const grown = [...first, ...make(10, 20)];
    selection.update(grown, "ALL", search);
    expect(selection.complete).toBe(false);
    selection.advance();
    expect(shownOf(selection)).toEqual([7, 17, 27]);
    expect(selection.total).toBe(30);
  });

  const log = make(12);
  type Input = [MessageEntry[], MessageFilter, LogSearch];
  it.each<{ name: string; next: Input }>([
    { name: "another search", next: [log, "ALL", compileSearch("frame 1")] },
    { name: "another filter", next: [log, "SEND", NO_SEARCH] },
    { name: "a log emptied and filled anew", next: [make(5, 100), "ALL", NO_SEARCH] },
    { name: "a shorter log", next: [log.slice(0, 4), "ALL", NO_SEARCH] },
  ])("starts over for $name", ({ next }) => {
    const selection = new LogSelection();
    selection.update(log, "ALL", NO_SEARCH);
    selection.advance();
    selection.update(...next);
    selection.advance();
    const fresh = new LogSelection();
    fresh.update(...next);
    fresh.advance();
    expect(shownOf(selection)).toEqual(shownOf(fresh));
    expect(selection.total).toBe(fresh.total);
  });

  it("stops at the deadline and goes on from there", () => {
    const selection = new LogSelection();
    selection.update(make(10000), "ALL", compileSearch("seven"));
    let looks = 0;
    expect(selection.advance(() => ++looks >= 2)).toBe(false);
    const partly = selection.count;
    expect(partly).toBeGreaterThan(0);
    expect(partly).toBeLessThan(1000);
    while (!selection.advance(() => true));
    expect(selection.count).toBe(1000);
    expect(shownOf(selection).slice(0, 3)).toEqual([7, 17, 27]);
  });

  it("a deadline says when its time is up", () => {
    let now = 100;
    const timeUp = deadlineIn(8, () => now);
    expect(timeUp()).toBe(false);
    now = 108;
    expect(timeUp()).toBe(true);
  });
});
