import { Download, Square } from "lucide-react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { downloadTextFile, safeFileName } from "../../lib/textFile";
import { useLoadStore, type LoadRunView } from "../../stores/load";
import { LoadCharts } from "./LoadCharts";
import { LoadSummaryTables } from "./LoadSummaryTables";
import { formatCount, formatSeconds, summaryCsv, summaryJson } from "./loadSummary";

export const LOAD_STATE_TEXT = { running: "运行中", finished: "已完成", stopped: "已停止" } as const;

// The figures of the latest second while a run is under way.
function LiveFigures({ run }: { run: LoadRunView }) {
  const last = run.last;
  const figures = [
    { label: "已用时", value: formatSeconds(last?.elapsedMs) },
    { label: "已完成请求", value: formatCount(last?.requests) },
    { label: "每秒请求", value: formatCount(last?.rps) },
    { label: "打开的连接", value: formatCount(last?.open) },
    { label: "错误", value: formatCount(last?.errors) },
  ];
  return (
    <dl className="load-facts" aria-label="实时数据">
      {figures.map((f) => (
        <div key={f.label} className="load-facts__item">
          <dt>{f.label}</dt>
          <dd>{f.value}</dd>
        </div>
      ))}
    </dl>
  );
}

// The run the panel shows: its live charts while it runs, its summary and
// the summary's exports once it is over.
export function LoadRunPanel() {
  const run = useLoadStore((s) => s.current);
  const toast = useToast();

  if (!run) return <p className="load-empty">暂无压测。在“设置”中开始一次，或在“记录”中查看以往的压测。</p>;

  const stop = () =>
    void useLoadStore
      .getState()
      .stop()
      .catch((error: unknown) => toast.error(`停止失败: ${errorText(error)}`));

  const fileBase = safeFileName(`load_${run.name}_${run.id}`, `load_${run.id}`);
  const summary = run.summary;
  const exportJson = () =>
    summary && downloadTextFile(`${fileBase}.json`, summaryJson({ ...run, summary }), "application/json");
  const exportCsv = () => summary && downloadTextFile(`${fileBase}.csv`, summaryCsv(summary), "text/csv;charset=utf-8");
  const over = run.state !== "running";

  return (
    <div className="load-run">
      <div className="load-run__bar">
        <span className="load-run__title">{run.name}</span>
        <span className="load-run__meta">
          {[
            run.host,
            run.environmentName ? `环境 ${run.environmentName}` : "",
            run.options ? `${run.options.connections} 个连接` : "",
          ]
            .filter(Boolean)
            .join(" · ")}
        </span>
        <Badge variant={run.state === "running" ? "warning" : run.state === "stopped" ? "default" : "success"}>
          {LOAD_STATE_TEXT[run.state]}
        </Badge>
        <span className="load-run__spacer" />
        {run.state === "running" && (
          <Button variant="destructive" size="sm" onClick={stop}>
            <Square />
            停止
          </Button>
        )}
        <Button variant="ghost" size="sm" disabled={!over || !summary} onClick={exportJson}>
          <Download />
          导出 JSON
        </Button>
        <Button variant="ghost" size="sm" disabled={!over || !summary} onClick={exportCsv}>
          <Download />
          导出 CSV
        </Button>
      </div>
      {run.state === "running" && <LiveFigures run={run} />}
      <LoadCharts series={run.series} />
      {over && summary && <LoadSummaryTables summary={summary} />}
    </div>
  );
}
