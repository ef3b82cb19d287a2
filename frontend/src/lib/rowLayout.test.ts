import { describe, expect, it } from "vitest";
import { firstRowEndingAfter, rowOffsets } from "./rowLayout";

describe("row layout", () => {
  // Rows of 10, 20 and 30 px, 5 px apart, 2 px from the top: they span
  // 2–12, 17–37 and 42–72.
  const offsets = rowOffsets(3, (i) => [10, 20, 30][i], 5, 2);

  it("stacks the rows with their gaps", () => {
    expect(Array.from(offsets)).toEqual([2, 17, 42, 77]);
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
  });
});
