import { describe, expect, it } from "vitest";
import type { LoadProgress } from "../../types/load";
import { emptySeries, latencyColumns, seriesOf, throughputColumns, withProgress } from "./loadSeries";

const NONE = { p50: null, p95: null, p99: null };

function progress(second: number, part: Partial<LoadProgress> = {}): LoadProgress {
  return {
    runId: "load_1",
    elapsedMs: second * 1000,
    open: 10,
    requests: second * 5,
    rps: 5,
    errors: 0,
    firstReplyMs: { p50: 10, p95: 20, p99: 30 },
    lastReplyMs: { p50: 100, p95: 200, p99: 300 },
    ...part,
  };
}

describe("load series", () => {
  it("turns the cumulative errors into errors per second", () => {
    const cases: { name: string; errors: number[]; seconds?: number[]; perSecond: number[] }[] = [
      { name: "a count that grows", errors: [2, 2, 5, 9], perSecond: [2, 0, 3, 4] },
      { name: "no errors", errors: [0, 0, 0], perSecond: [0, 0, 0] },
      // Events missing between two: the difference is spread over the gap.
      { name: "a gap of three seconds", errors: [1, 7], seconds: [1, 4], perSecond: [1, 2] },
      // A count that went back can only be a fault; it is no negative rate.
      { name: "a count that went back", errors: [4, 3, 6], perSecond: [4, 0, 3] },
    ];
    for (const c of cases) {
      const events = c.errors.map((errors, i) => progress(c.seconds?.[i] ?? i + 1, { errors }));
      expect(seriesOf(events).errorsPerSecond, c.name).toEqual(c.perSecond);
    }
  });

  it("keeps percentiles of seconds without a finished request as gaps", () => {
    const series = seriesOf([
      progress(1),
      progress(2, { firstReplyMs: NONE, lastReplyMs: { p50: 120, p95: null, p99: null } }),
      progress(3),
    ]);
    expect(latencyColumns(series)).toEqual([
      [1, 2, 3],
      [10, null, 10],
      [20, null, 20],
      [30, null, 30],
      [100, 120, 100],
      [200, null, 200],
      [300, null, 300],
    ]);
  });

  it("draws the throughput chart from requests per second, errors per second and open connections", () => {
    const series = seriesOf([
      progress(1, { rps: 40, open: 50, errors: 1 }),
      progress(2, { rps: 45, open: 48, errors: 4 }),
    ]);
    expect(throughputColumns(series)).toEqual([
      [1, 2],
      [40, 45],
      [1, 3],
      [50, 48],
    ]);
  });

  it("keeps only the newest points of a bounded window, and still counts errors from the last event", () => {
    const events = [1, 2, 3, 4, 5].map((s) => progress(s, { errors: s * s, rps: s }));
    const series = seriesOf(events, 3);
    expect(series.seconds).toEqual([3, 4, 5]);
    expect(series.rps).toEqual([3, 4, 5]);
    expect(series.errorsPerSecond).toEqual([5, 7, 9]);
    expect(series.firstReply.p50).toHaveLength(3);
    const next = withProgress(series, progress(6, { errors: 40 }), 3);
    expect(next.seconds).toEqual([4, 5, 6]);
    expect(next.errorsPerSecond).toEqual([7, 9, 15]);
  });

  it("ignores an event that does not move time forward", () => {
    const series = seriesOf([progress(1, { errors: 1 }), progress(2, { errors: 2 })]);
    expect(withProgress(series, progress(2, { errors: 9 }))).toBe(series);
    expect(withProgress(series, progress(1))).toBe(series);
  });

  it("reads a missing or broken value as zero, and missing percentiles as gaps", () => {
    const broken = { runId: "load_1", elapsedMs: 1000, open: Number.NaN } as unknown as LoadProgress;
    const series = withProgress(emptySeries(), broken);
    expect(throughputColumns(series)).toEqual([[1], [0], [0], [0]]);
    expect(latencyColumns(series).slice(1)).toEqual([[null], [null], [null], [null], [null], [null]]);
  });

  it("answers an empty series for no timeline", () => {
    expect(seriesOf(null)).toEqual(emptySeries());
  });
});
