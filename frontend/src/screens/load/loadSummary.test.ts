import { describe, expect, it } from "vitest";
import type { LoadSummary, Percentiles } from "../../types/load";
import {
  NO_VALUE,
  comparisonRows,
  errorSampleRows,
  formatMs,
  formatShare,
  outcomeRows,
  percentileRows,
  refusedRows,
  summaryCsv,
  summaryFacts,
  summaryJson,
} from "./loadSummary";

const NOTHING: Percentiles = {
  count: 0,
  min: null,
  mean: null,
  p50: null,
  p90: null,
  p95: null,
  p99: null,
  p999: null,
  max: null,
};

const measured = (scale: number, count = 96): Percentiles => ({
  count,
  min: 1 * scale,
  mean: 2.5 * scale,
  p50: 2 * scale,
  p90: 3 * scale,
  p95: 4 * scale,
  p99: 5 * scale,
  p999: 6 * scale,
  max: 7 * scale,
});

function summary(part: Partial<LoadSummary> = {}): LoadSummary {
  return {
    state: "finished",
    elapsedMs: 10000,
    requests: 100,
    errors: 4,
    rps: 10,
    outcomes: { passed: 96, expectationFailed: 1, handshakeRefused: 2, timeout: 0, closedEarly: 1, connectionError: 0 },
    refusedStatus: { "401": 2 },
    handshakeMs: measured(1),
    firstReplyMs: measured(10),
    lastReplyMs: measured(100),
    peakOpen: 20,
    frames: 300,
    bytes: 2048,
    stoppedRequests: 0,
    errorSamples: [{ text: "connection refused", count: 3 }],
    ...part,
  };
}

describe("the summary's tables", () => {
  it("lists the handshake, first and last reply with every percentile, and a dash where nothing was measured", () => {
    const rows = percentileRows(summary({ handshakeMs: NOTHING }));
    expect(rows.map((r) => [r.label, ...r.cells])).toEqual([
      ["握手", "0", NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE],
      ["首个回复", "96", "10", "25", "20", "30", "40", "50", "60", "70"],
      ["最后回复", "96", "100", "250", "200", "300", "400", "500", "600", "700"],
    ]);
  });

  it("formats milliseconds to the three digits they were measured with", () => {
    const cases: [number | null, string][] = [
      [null, NO_VALUE],
      [0.0512345, "0.0512"],
      [1.23456, "1.23"],
      [12.3456, "12.3"],
      [999.6, "1000"],
      [1234.5, "1235"],
      [61234.4, "61234"],
    ];
    for (const [ms, shown] of cases) expect(formatMs(ms), String(ms)).toBe(shown);
  });

  it("lists the six outcomes in order with their shares of the requests counted", () => {
    // Requests cut short by a stop are in no outcome and in no share.
    const rows = outcomeRows(summary({ stoppedRequests: 7 }));
    expect(rows.map((r) => [r.outcome, r.label, r.count, r.share])).toEqual([
      ["passed", "通过", 96, "96.0%"],
      ["expectationFailed", "断言失败", 1, "1.0%"],
      ["handshakeRefused", "握手被拒", 2, "2.0%"],
      ["timeout", "超时", 0, "0.0%"],
      ["closedEarly", "提前关闭", 1, "1.0%"],
      ["connectionError", "连接错误", 0, "0.0%"],
    ]);
  });

  it("counts a missing outcome as none, and shows no share without requests", () => {
    expect(outcomeRows(summary({ outcomes: { timeout: 3 } })).map((r) => r.share)).toEqual([
      "0.0%",
      "0.0%",
      "0.0%",
      "100.0%",
      "0.0%",
      "0.0%",
    ]);
    expect(outcomeRows(summary({ outcomes: {} })).map((r) => r.share)).toEqual(Array(6).fill(NO_VALUE));
    expect(formatShare(1, 3)).toBe("33.3%");
  });

  it("lists refused statuses most frequent first, and nothing for none", () => {
    expect(refusedRows(summary({ refusedStatus: { "403": 2, "401": 5, "400": 2, "429": 0 } }))).toEqual([
      { status: "401", count: 5 },
      { status: "400", count: 2 },
      { status: "403", count: 2 },
    ]);
    expect(refusedRows(summary({ refusedStatus: null }))).toEqual([]);
    expect(errorSampleRows(summary({ errorSamples: null }))).toEqual([]);
  });

  it("names the requests a stop cut short only when there were some", () => {
    const labels = (s: LoadSummary) => summaryFacts(s).map((f) => f.label);
    expect(labels(summary())).not.toContain("停止时中断");
    expect(summaryFacts(summary({ stoppedRequests: 3 })).at(-1)).toEqual({ label: "停止时中断", value: "3" });
    expect(summaryFacts(summary()).find((f) => f.label === "接收")?.value).toBe("2.0 KB");
  });
});

describe("comparing two runs", () => {
  it("shows B beside A with the signed difference, and which way it went", () => {
    const a = summary();
    const b = summary({ rps: 12, errors: 4, lastReplyMs: { ...measured(100), p95: 380 } });
    const row = (label: string) => comparisonRows(a, b).find((r) => r.label === label);
    expect(row("每秒请求")).toEqual({
      label: "每秒请求",
      a: "10.0",
      b: "12.0",
      diff: "+2.0 (+20.0%)",
      change: "better",
    });
    expect(row("错误")).toMatchObject({ diff: "0 (0.0%)", change: "same" });
    expect(row("最后回复 p95 (ms)")).toEqual({
      label: "最后回复 p95 (ms)",
      a: "400",
      b: "380",
      diff: "-20 (-5.0%)",
      change: "better",
    });
    expect(row("首个回复 p99.9 (ms)")).toMatchObject({ a: "60", b: "60", change: "same" });
  });

  it("orders the rows as throughput, then each percentile of each measure", () => {
    const labels = comparisonRows(summary(), summary()).map((r) => r.label);
    expect(labels.slice(0, 4)).toEqual(["请求", "每秒请求", "错误", "握手 平均 (ms)"]);
    expect(labels.filter((l) => l.startsWith("首个回复"))).toEqual(
      ["平均", "p50", "p90", "p95", "p99", "p99.9", "最大"].map((s) => `首个回复 ${s} (ms)`),
    );
    expect(labels).toHaveLength(3 + 3 * 7);
  });

  it("shows no difference where either run measured nothing", () => {
    const row = comparisonRows(summary({ handshakeMs: NOTHING }), summary()).find((r) => r.label === "握手 p50 (ms)");
    expect(row).toEqual({ label: "握手 p50 (ms)", a: NO_VALUE, b: "2", diff: NO_VALUE, change: "" });
    const slower = comparisonRows(summary(), summary({ firstReplyMs: measured(20) })).find(
      (r) => r.label === "首个回复 p50 (ms)",
    );
    expect(slower).toMatchObject({ diff: "+20 (+100.0%)", change: "worse" });
  });
});

describe("the exports", () => {
  it("writes the percentiles and the outcomes as two CSV sections", () => {
    const csv = summaryCsv(summary({ handshakeMs: NOTHING }));
    expect(csv.startsWith("\uFEFF")).toBe(true);
    expect(csv.slice(1).split("\n")).toEqual([
      "percentiles",
      "metric,label,count,min,mean,p50,p90,p95,p99,p999,max",
      "handshakeMs,握手,0,,,,,,,,",
      "firstReplyMs,首个回复,96,10,25,20,30,40,50,60,70",
      "lastReplyMs,最后回复,96,100,250,200,300,400,500,600,700",
      "",
      "outcomes",
      "outcome,label,count,share",
      "passed,通过,96,0.96",
      "expectationFailed,断言失败,1,0.01",
      "handshakeRefused,握手被拒,2,0.02",
      "timeout,超时,0,0",
      "closedEarly,提前关闭,1,0.01",
      "connectionError,连接错误,0,0",
      "",
    ]);
  });

  it("leaves the shares empty when no request was counted", () => {
    const lines = summaryCsv(summary({ outcomes: {} })).split("\n");
    expect(lines.filter((l) => l.startsWith("passed") || l.startsWith("timeout"))).toEqual([
      "passed,通过,0,",
      "timeout,超时,0,",
    ]);
  });

  it("writes the run and its summary as JSON", () => {
    const run = {
      id: "load_1",
      name: "问候",
      host: "127.0.0.1:9",
      environmentName: "测试",
      startedAt: "2026-12-16T02:00:00Z",
      finishedAt: "2026-12-16T02:00:10Z",
      state: "finished" as const,
      options: { connections: 20, iterations: 5 },
      summary: summary(),
    };
    expect(JSON.parse(summaryJson(run))).toEqual(run);
    expect(summaryJson({ ...run, name: "a,b" })).toContain('"name": "a,b"');
  });
});
