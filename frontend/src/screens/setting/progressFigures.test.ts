import { describe, expect, it } from "vitest";
import { progressFigures, progressLine } from "./progressFigures";

describe("download figures", () => {
  it.each([
    // total, downloaded, percent, line
    [0, 0, 0, "0.00 MB / 0.00 MB (0%)"],
    [0, 32768, 0, "0.03 MB / 0.00 MB (0%)"],
    [2097152, 32768, 1, "0.03 MB / 2.00 MB (1%)"],
    [2097152, 1048576, 50, "1.00 MB / 2.00 MB (50%)"],
    [3, 2, 66, "0.00 MB / 0.00 MB (66%)"],
    [2097152, 2097152, 100, "2.00 MB / 2.00 MB (100%)"],
    [1048576, 2097152, 100, "2.00 MB / 1.00 MB (100%)"],
    // A server that announced no size.
    [-1, 1572864, 0, "已下载 1.50 MB"],
  ])("%i bytes announced, %i received: %i%%, %s", (total, downloaded, percent, line) => {
    const figures = progressFigures({ total, downloaded });
    expect(figures.percent).toBe(percent);
    expect(progressLine(figures)).toBe(line);
  });
});
