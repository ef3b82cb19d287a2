import { Eye, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Select } from "../../components/ui/select";
import { cx } from "../../lib/cx";
import { useLoadStore } from "../../stores/load";
import type { LoadRunListItem } from "../../types/load";
import { LOAD_STATE_TEXT } from "./LoadRunPanel";
import { comparisonRows, formatCount, formatMs, formatRate } from "./loadSummary";

const startedText = (run: LoadRunListItem) => new Date(run.startedAt).toLocaleString("zh-CN");
const runLabel = (run: LoadRunListItem) => `${run.name} · ${startedText(run)}`;

// The two runs compared first: the two newest that are over, the older as A.
function firstPair(runs: readonly LoadRunListItem[]): [string, string] {
  const over = runs.filter((r) => r.state !== "running");
  return [over[1]?.id ?? "", over[0]?.id ?? ""];
}

function Comparison({ a, b }: { a: LoadRunListItem; b: LoadRunListItem }) {
  return (
    <table className="load-table load-compare" aria-label="对比">
      <thead>
        <tr>
          <th scope="col">指标</th>
          <th scope="col">{`A: ${runLabel(a)}`}</th>
          <th scope="col">{`B: ${runLabel(b)}`}</th>
          <th scope="col">B − A</th>
        </tr>
      </thead>
      <tbody>
        {comparisonRows(a.summary, b.summary).map((row) => (
          <tr key={row.label}>
            <th scope="row">{row.label}</th>
            <td>{row.a}</td>
            <td>{row.b}</td>
            <td className={cx(row.change && `load-compare__${row.change}`)}>{row.diff}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The kept runs, newest first, and two of them side by side.
export function LoadRunsPanel({ onShow }: { onShow: () => void }) {
  const runs = useLoadStore((s) => s.runs);
  const toast = useToast();
  const [pair, setPair] = useState<[string, string] | null>(null);

  useEffect(() => {
    void useLoadStore.getState().loadRuns();
  }, []);

  const [aId, bId] = pair ?? firstPair(runs);
  const a = runs.find((r) => r.id === aId);
  const b = runs.find((r) => r.id === bId);
  const choices = runs.map((r) => ({ value: r.id, label: runLabel(r) }));

  const show = (id: string) =>
    void useLoadStore
      .getState()
      .showRun(id)
      .then(onShow, (error: unknown) => toast.error(`打开失败: ${errorText(error)}`));

  if (runs.length === 0) return <p className="load-empty">暂无压测记录</p>;

  return (
    <div className="load-runs">
      <div className="load-runs__bar">
        <span className="load-runs__count">{`最近 ${runs.length} 次压测`}</span>
        <span className="load-run__spacer" />
        <Button variant="ghost" size="sm" onClick={() => void useLoadStore.getState().loadRuns()}>
          <RefreshCw />
          刷新
        </Button>
      </div>
      <table className="load-table load-runs__list" aria-label="压测记录">
        <thead>
          <tr>
            <th scope="col">名称</th>
            <th scope="col" className="load-table__left">
              主机
            </th>
            <th scope="col" className="load-table__left">
              环境
            </th>
            <th scope="col" className="load-table__left">
              开始
            </th>
            <th scope="col" className="load-table__left">
              状态
            </th>
            <th scope="col">连接</th>
            <th scope="col">请求</th>
            <th scope="col">每秒请求</th>
            <th scope="col">最后回复 p95</th>
            <th scope="col" aria-label="操作" />
          </tr>
        </thead>
        <tbody>
          {runs.map((r) => (
            <tr key={r.id}>
              <th scope="row">{r.name}</th>
              <td className="load-table__left">{r.host}</td>
              <td className="load-table__left">{r.environmentName || "—"}</td>
              <td className="load-table__left">{startedText(r)}</td>
              <td className="load-table__left">{LOAD_STATE_TEXT[r.state]}</td>
              <td>{r.connections}</td>
              <td>{formatCount(r.summary?.requests)}</td>
              <td>{formatRate(r.summary?.rps)}</td>
              <td>{formatMs(r.summary?.lastReplyMs?.p95)}</td>
              <td>
                <Button variant="ghost" size="icon-2xs" aria-label={`查看 ${runLabel(r)}`} onClick={() => show(r.id)}>
                  <Eye />
                </Button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>

      <div className="load-runs__compare">
        <span className="checks__label">对比</span>
        <Select
          className="load-runs__pick"
          aria-label="对比 A"
          placeholder="选择压测 A"
          value={aId}
          options={choices}
          onValueChange={(id) => setPair([id, bId])}
        />
        <Select
          className="load-runs__pick"
          aria-label="对比 B"
          placeholder="选择压测 B"
          value={bId}
          options={choices}
          onValueChange={(id) => setPair([aId, id])}
        />
      </div>
      {a && b ? <Comparison a={a} b={b} /> : <p className="load-empty">选择两次压测以对比它们的耗时分位</p>}
    </div>
  );
}
