import { CheckCircle2, ChevronDown, ChevronRight, Download, ExternalLink, Square, XCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Progress } from "../../components/ui/progress";
import { Select } from "../../components/ui/select";
import { downloadTextFile } from "../../lib/textFile";
import { useRunnerStore } from "../../stores/runner";
import type { ExpectationResult, RequestResult, RunRecord } from "../../types/run";
import { OP_OPTIONS, SCOPE_OPTIONS, opTakesValue, valueText } from "./checks";
import { formatMs } from "./timing";
import "./runner.css";

const KIND_TEXT: Record<string, string> = {
  firstReplyMs: "首个回复",
  lastReplyMs: "最后回复",
  frames: "帧数",
  noError: "无连接错误",
};

// The expectation in a few words, in the form the editor offers it.
export function expectationText(e: ExpectationResult["expectation"]): string {
  if (e.kind === "frame") {
    const op = OP_OPTIONS.find((o) => o.value === e.op)?.label ?? e.op ?? "";
    const scope = SCOPE_OPTIONS.find((o) => o.value === e.scope)?.label ?? "任一帧";
    const value = opTakesValue(e.op) ? ` ${valueText(e.value)}` : "";
    return `${e.path || "整帧"} ${op}${value}（${scope}）`;
  }
  if (e.kind === "firstReplyMs" || e.kind === "lastReplyMs") {
    return e.max === undefined ? `${KIND_TEXT[e.kind]}已收到` : `${KIND_TEXT[e.kind]} ≤ ${e.max} ms`;
  }
  if (e.kind === "frames") {
    if (e.min !== undefined && e.max !== undefined) return `帧数在 ${e.min} 到 ${e.max} 之间`;
    if (e.min !== undefined) return `帧数 ≥ ${e.min}`;
    if (e.max !== undefined) return `帧数 ≤ ${e.max}`;
    return "帧数不限";
  }
  return KIND_TEXT[e.kind] ?? e.kind;
}

// The counts of a run as its results stand; the record's own once it is over.
export function countsOf(run: RunRecord): {
  done: number;
  total: number;
  passed: number;
  failed: number;
  errors: number;
} {
  const results = run.results ?? [];
  if (run.state !== "running") {
    const s = run.summary;
    return { done: results.length, total: s.total, passed: s.passed, failed: s.failed, errors: s.errors };
  }
  let passed = 0;
  let failed = 0;
  let errors = 0;
  for (const r of results) {
    if (r.passed) passed++;
    else if (r.error) errors++;
    else failed++;
  }
  return { done: results.length, total: Math.max(run.summary.total, results.length), passed, failed, errors };
}

const STATE_TEXT = { running: "运行中", finished: "已完成", stopped: "已停止" } as const;

function ResultRow({ result }: { result: RequestResult }) {
  const [open, setOpen] = useState(!result.passed);
  const toast = useToast();
  const openInWorkbench = useRunnerStore((s) => s.openInWorkbench);
  const timings = [
    result.firstReplyMs !== null ? `首个回复 ${formatMs(result.firstReplyMs)}` : null,
    result.lastReplyMs !== null ? `最后回复 ${formatMs(result.lastReplyMs)}` : null,
    `${result.frames} 帧`,
  ]
    .filter(Boolean)
    .join(" · ");
  const state = result.passed ? "passed" : result.error ? "error" : "failed";
  return (
    <li className={`run-result run-result--${state}`} aria-label={result.name}>
      <button type="button" className="run-result__head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {result.passed ? (
          <CheckCircle2 className="run-result__icon" aria-label="通过" />
        ) : (
          <XCircle className="run-result__icon" aria-label={result.error ? "错误" : "失败"} />
        )}
        <span className="run-result__name">{result.group ? `${result.group}/${result.name}` : result.name}</span>
        <span className="run-result__timings">{timings}</span>
        {open ? <ChevronDown className="run-result__chevron" /> : <ChevronRight className="run-result__chevron" />}
      </button>
      {open && (
        <div className="run-result__detail">
          {result.error && <p className="run-result__error">{result.error}</p>}
          {(result.expectations ?? []).length > 0 && (
            <table className="run-result__table">
              <thead>
                <tr>
                  <th>断言</th>
                  <th>结果</th>
                  <th>实际值</th>
                </tr>
              </thead>
              <tbody>
                {(result.expectations ?? []).map((e, i) => (
                  <tr key={i} className={e.passed ? "run-result__ok" : "run-result__bad"}>
                    <td>{expectationText(e.expectation)}</td>
                    <td>{e.passed ? "通过" : "未通过"}</td>
                    <td className="run-result__actual">
                      {valueText(e.actual)}
                      {e.detail ? `（${e.detail}）` : ""}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {!result.passed && (
            <Button
              variant="secondary"
              size="sm"
              onClick={() =>
                void openInWorkbench(result).then(
                  () => toast.success(`已在工作台打开: ${result.name}`),
                  (error: unknown) => toast.error(`打开失败: ${errorText(error)}`),
                )
              }
            >
              <ExternalLink />
              在工作台打开
            </Button>
          )}
        </div>
      )}
    </li>
  );
}

// The results panel: the run shown (one started from the page, or one
// chosen among the kept runs), request by request, with its exports.
export function RunResultsDialog() {
  const open = useRunnerStore((s) => s.panelOpen);
  const setOpen = useRunnerStore((s) => s.setPanelOpen);
  const run = useRunnerStore((s) => s.current);
  const runs = useRunnerStore((s) => s.runs);
  const toast = useToast();

  useEffect(() => {
    if (open) void useRunnerStore.getState().loadRuns();
  }, [open]);

  const counts = run ? countsOf(run) : null;
  const exportJUnit = async () => {
    try {
      const xml = await useRunnerStore.getState().exportJUnit();
      downloadTextFile(`junit_${run!.id}.xml`, xml, "application/xml;charset=utf-8");
    } catch (error) {
      toast.error(`导出失败: ${errorText(error)}`);
    }
  };
  const exportJson = () => downloadTextFile(`run_${run!.id}.json`, JSON.stringify(run, null, 2), "application/json");

  const choices = runs.map((r) => ({
    value: r.id,
    label: `${r.name} · ${new Date(r.startedAt).toLocaleString("zh-CN")} · ${r.summary.passed}/${r.summary.total}`,
  }));

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent aria-describedby={undefined} className="run-dialog" maxWidth="56rem">
        <DialogHeader>
          <DialogTitle>运行结果</DialogTitle>
        </DialogHeader>
        <div className="run-dialog__bar">
          <Select
            className="run-dialog__runs"
            aria-label="运行记录"
            placeholder="选择运行记录"
            value={run?.id ?? ""}
            options={choices}
            onValueChange={(id) => void useRunnerStore.getState().showRun(id)}
          />
          {run && (
            <>
              <Badge variant={run.state === "running" ? "warning" : run.state === "stopped" ? "default" : "success"}>
                {STATE_TEXT[run.state]}
              </Badge>
              <span className="run-dialog__spacer" />
              {run.state === "running" && (
                <Button variant="destructive" size="sm" onClick={() => void useRunnerStore.getState().stop()}>
                  <Square />
                  停止
                </Button>
              )}
              <Button variant="ghost" size="sm" disabled={run.state === "running"} onClick={() => void exportJUnit()}>
                <Download />
                JUnit
              </Button>
              <Button variant="ghost" size="sm" disabled={run.state === "running"} onClick={exportJson}>
                <Download />
                JSON
              </Button>
            </>
          )}
        </div>
        {!run || !counts ? (
          <p className="run-dialog__empty">暂无运行</p>
        ) : (
          <>
            <div className="run-dialog__summary" aria-label="运行概要">
              <span>{`${run.name}${run.environmentName ? ` · 环境 ${run.environmentName}` : ""}`}</span>
              <span>{`${counts.done}/${counts.total}`}</span>
              <span className="run-dialog__passed">{`${counts.passed} 通过`}</span>
              <span className="run-dialog__failed">{`${counts.failed} 失败`}</span>
              <span className="run-dialog__errors">{`${counts.errors} 错误`}</span>
              {run.state !== "running" && <span>{formatMs(run.summary.durationMs)}</span>}
            </div>
            <Progress value={counts.done} max={counts.total || 1} />
            <ul className="run-dialog__results" aria-label="请求结果">
              {(run.results ?? []).map((r) => (
                <ResultRow key={r.id} result={r} />
              ))}
            </ul>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
