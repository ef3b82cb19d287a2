import { useEffect, useMemo, useRef } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { latencyColumns, throughputColumns, type LoadSeries } from "./loadSeries";

const CHART_HEIGHT = 180;
const FALLBACK_WIDTH = 640;

// The canvas needs colours, not variables: they are read from the page's
// variables (load.css names one per line) when a chart is made.
function cssColor(element: Element, name: string, fallback: string): string {
  const value = getComputedStyle(element).getPropertyValue(name).trim();
  return value || fallback;
}

interface LineSpec {
  label: string;
  color: string;
  fallback: string;
  dash?: number[];
  scale?: string;
}

interface ChartSpec {
  label: string;
  lines: readonly LineSpec[];
  // The unit of the left axis, and of the right one when a line uses it.
  unit: string;
  rightScale?: { key: string; unit: string };
}

const DASH_P95 = [6, 4];
const DASH_P99 = [2, 3];

const THROUGHPUT: ChartSpec = {
  label: "吞吐",
  unit: "次/秒",
  lines: [
    { label: "每秒请求", color: "--load-chart-rps", fallback: "#3b82f6" },
    { label: "每秒错误", color: "--load-chart-errors", fallback: "#ef4444" },
    { label: "打开的连接", color: "--load-chart-open", fallback: "#22c55e", scale: "connections" },
  ],
  rightScale: { key: "connections", unit: "连接" },
};

const LATENCY: ChartSpec = {
  label: "回复时间",
  unit: "ms",
  lines: [
    { label: "首个回复 p50", color: "--load-chart-first", fallback: "#3b82f6" },
    { label: "首个回复 p95", color: "--load-chart-first", fallback: "#3b82f6", dash: DASH_P95 },
    { label: "首个回复 p99", color: "--load-chart-first", fallback: "#3b82f6", dash: DASH_P99 },
    { label: "最后回复 p50", color: "--load-chart-last", fallback: "#c46849" },
    { label: "最后回复 p95", color: "--load-chart-last", fallback: "#c46849", dash: DASH_P95 },
    { label: "最后回复 p99", color: "--load-chart-last", fallback: "#c46849", dash: DASH_P99 },
  ],
};

function optionsOf(spec: ChartSpec, element: Element, width: number): uPlot.Options {
  const axisColor = cssColor(element, "--load-chart-axis", "#6b6560");
  const gridColor = cssColor(element, "--load-chart-grid", "#00000014");
  const axis = (part: Partial<uPlot.Axis>): uPlot.Axis => ({
    stroke: axisColor,
    grid: { stroke: gridColor, width: 1 },
    ticks: { stroke: gridColor, width: 1 },
    ...part,
  });
  const axes: uPlot.Axis[] = [axis({ label: "秒" }), axis({ label: spec.unit })];
  const scales: uPlot.Scales = { x: { time: false } };
  if (spec.rightScale) {
    scales[spec.rightScale.key] = {};
    axes.push(axis({ scale: spec.rightScale.key, side: 1, label: spec.rightScale.unit, grid: { show: false } }));
  }
  return {
    width,
    height: CHART_HEIGHT,
    scales,
    axes,
    // A second without a finished request has no percentile: a gap in the
    // line, not a fall to zero.
    series: [
      { label: "秒" },
      ...spec.lines.map((line): uPlot.Series => ({
        label: line.label,
        stroke: cssColor(element, line.color, line.fallback),
        width: 1.5,
        // uPlot takes a key given as undefined over its default, so a line
        // on the default scale must not name one.
        ...(line.dash ? { dash: line.dash } : {}),
        ...(line.scale ? { scale: line.scale } : {}),
        spanGaps: false,
        points: { show: false },
      })),
    ],
    legend: { live: false },
    cursor: { drag: { x: false, y: false } },
  };
}

// One uPlot chart: made once, given new columns as they come, resized with
// its box, and destroyed with it.
function Chart({ spec, columns }: { spec: ChartSpec; columns: (number | null)[][] }) {
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const latest = useRef(columns);
  latest.current = columns;

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const width = element.clientWidth || FALLBACK_WIDTH;
    const chart = new uPlot(optionsOf(spec, element, width), latest.current as uPlot.AlignedData, element);
    plot.current = chart;
    const observer = new ResizeObserver(() => {
      const next = element.clientWidth;
      if (next > 0) chart.setSize({ width: next, height: CHART_HEIGHT });
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      chart.destroy();
      plot.current = null;
    };
  }, [spec]);

  useEffect(() => {
    plot.current?.setData(columns as uPlot.AlignedData);
  }, [columns]);

  return <div ref={box} className="load-chart__plot" role="img" aria-label={spec.label} />;
}

// The live view of a run: requests and errors per second with the open
// connections, and the percentiles of the first and the last reply.
export function LoadCharts({ series }: { series: LoadSeries }) {
  const throughput = useMemo(() => throughputColumns(series), [series]);
  const latency = useMemo(() => latencyColumns(series), [series]);
  return (
    <div className="load-charts">
      <figure className="load-chart">
        <figcaption className="load-chart__title">每秒请求 · 每秒错误 · 打开的连接</figcaption>
        <Chart spec={THROUGHPUT} columns={throughput} />
      </figure>
      <figure className="load-chart">
        <figcaption className="load-chart__title">首个回复与最后回复 p50 / p95 / p99 (ms)</figcaption>
        <Chart spec={LATENCY} columns={latency} />
      </figure>
    </div>
  );
}
