import { describe, expect, it } from "vitest";
import { contextShare, formatCost, formatTokens, parseBudget, permissionModeOf } from "./usageLabels";

describe("usage labels", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1234567, "1,234,567"],
    [12.6, "13"],
  ])("formatTokens(%d) is %s", (count, text) => expect(formatTokens(count)).toBe(text));

  it.each([
    [0, "$0.0000"],
    [0.00424, "$0.0042"],
    [0.99994, "$0.9999"],
    [1, "$1.00"],
    [12.345, "$12.35"],
    [-1, "$0.0000"],
    [Number.NaN, "$0.0000"],
  ])("formatCost(%d) is %s", (usd, text) => expect(formatCost(usd)).toBe(text));

  it.each([
    [100_000, 200_000, 0.5],
    [250_000, 200_000, 1],
    [5, 0, 0],
    [0, 200_000, 0],
    [Number.NaN, 200_000, 0],
  ])("contextShare(%d, %d) is %d", (tokens, window, share) => expect(contextShare(tokens, window)).toBe(share));

  it.each([
    ["", 0],
    ["  ", 0],
    ["2.5", 2.5],
    ["$3", 3],
    [" 0.75 ", 0.75],
    ["0", 0],
    ["-1", null],
    ["two", null],
    ["1e3", null],
    ["1.", null],
  ])("parseBudget(%j) is %s", (text, budget) => expect(parseBudget(text)).toBe(budget));

  it.each([
    [undefined, "bypassPermissions"],
    ["default", "default"],
    ["acceptEdits", "acceptEdits"],
    ["plan", "plan"],
    ["dontAsk", "bypassPermissions"],
  ])("permissionModeOf(%s) is %s", (mode, shown) => expect(permissionModeOf(mode)).toBe(shown));
});
