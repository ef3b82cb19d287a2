import { describe, expect, it } from "vitest";
import { firstRowEndingAfter, listHeight, rowOffsets, visibleRowRange } from "./rowLayout";

describe("row layout", () => {
  // Rows of 10, 20 and 30 px, 5 px apart, 2 px from the top: they span
  // 2–12, 17–37 and 42–72.
  const offsets = rowOffsets(3, (i) => [10, 20, 30][i], 5, 2);

  it("stacks the rows with their gaps, and the list ends one padding below the last", () => {
    expect(Array.from(offsets)).toEqual([2, 17, 42, 77]);
    expect(listHeight(offsets, 3, 5, 2)).toBe(74);
    expect(
      listHeight(
        rowOffsets(0, () => 10, 5, 2),
        0,
        5,
        2,
      ),
    ).toBe(0);
  });

  it.each([
    { top: 0, first: 0 },
    { top: 11, first: 0 },
    { top: 12, first: 1 },
    { top: 14, first: 1 },
    { top: 36, first: 1 },
    { top: 40, first: 2 },
    { top: 71, first: 2 },
    { top: 72, first: 3 },
    { top: 500, first: 3 },
  ])("the first row still in view below $top px is $first", ({ top, first }) => {
    expect(firstRowEndingAfter(offsets, 3, top, 5)).toBe(first);
  });

  it("an empty list has nothing in view", () => {
    expect(
      firstRowEndingAfter(
        rowOffsets(0, () => 10, 5, 2),
        0,
        0,
        5,
      ),
    ).toBe(0);
    expect(
      visibleRowRange(
        rowOffsets(0, () => 10, 5, 2),
        0,
        { top: 0, height: 100 },
        5,
        3,
      ),
    ).toEqual({
      first: 0,
      end: 0,
    });
  });

  // Ten rows of 10 px, no gap or padding: row i spans 10i to 10i + 10.
  const even = rowOffsets(10, () => 10, 0, 0);
  it.each([
    { name: "the top of the list", top: 0, height: 25, overscan: 0, range: { first: 0, end: 3 } },
    { name: "a window in the middle", top: 35, height: 20, overscan: 0, range: { first: 3, end: 6 } },
    { name: "the overscan on both sides", top: 35, height: 20, overscan: 2, range: { first: 1, end: 8 } },
    { name: "overscan stops at the ends", top: 0, height: 100, overscan: 4, range: { first: 0, end: 10 } },
    { name: "scrolled past the end", top: 200, height: 20, overscan: 1, range: { first: 9, end: 10 } },
    { name: "a viewport not measured yet", top: 0, height: 0, overscan: 2, range: { first: 0, end: 2 } },
  ])("draws $name", ({ top, height, overscan, range }) => {
    expect(visibleRowRange(even, 10, { top, height }, 0, overscan)).toEqual(range);
  });
});
