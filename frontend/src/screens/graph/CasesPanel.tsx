import { FileDown, FileUp, ListChecks, Loader2, Pencil, Play, Plus, Trash2 } from "lucide-react";
import { useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { EmptyState } from "../../components/ui/empty-state";
import { saveInBrowser, type FileKind } from "../../lib/saveFile";
import { cx } from "../../lib/cx";
import { useGraphStore } from "../../stores/graph";
import type { CaseResult, GraphCase } from "../../types/graph";
import { CaseDialog } from "./CaseDialog";
import {
  actualText,
  caseFileName,
  caseFileText,
  expectedText,
  nodeLabelOf,
  parseCaseFile,
  resultLabel,
} from "./casesView";
import { coverageSummary, uncoveredOutlets } from "./coverageView";

const JSON_FILE: FileKind = { description: "JSON", mime: "application/json", extension: ".json" };

// A chosen file's text, through the reader every web view has.
function readText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

function Outcome({ result }: { result: CaseResult | undefined }) {
  if (!result) return <Badge>未运行</Badge>;
  if (result.error) return <Badge variant="danger">出错</Badge>;
  return result.passed ? <Badge variant="success">通过</Badge> : <Badge variant="danger">失败</Badge>;
}

function Coverage() {
  const definition = useGraphStore((s) => s.definition);
  const caseRun = useGraphStore((s) => s.caseRun);
  const coverageShown = useGraphStore((s) => s.coverageShown);
  const toggleCoverage = useGraphStore((s) => s.toggleCoverage);
  if (!caseRun || !definition) return null;
  const outlets = uncoveredOutlets(definition, caseRun.coverage);
  return (
    <section className="graph-coverage" aria-label="覆盖率">
      <div className="graph-coverage__head">
        <h3 className="graph-panel__trace-title">覆盖率</h3>
        <Button variant="ghost" size="sm" className="graph-coverage__toggle" onClick={toggleCoverage}>
          {coverageShown ? "隐藏未覆盖标记" : "在图上标记未覆盖"}
        </Button>
      </div>
      <p className="graph-coverage__summary">{coverageSummary(caseRun.coverage)}</p>
      <h4 className="graph-coverage__subtitle">未覆盖的出口</h4>
      {outlets.length === 0 ? (
        <p className="graph-trace__hint">每个决策出口都有用例经过</p>
      ) : (
        <ul className="graph-coverage__outlets" aria-label="未覆盖的出口">
          {outlets.map((o) => (
            <li key={o.edgeId} className="graph-coverage__outlet">
              <span className="graph-coverage__node">{nodeLabelOf(definition, o.nodeId)}</span>
              <span className="graph-coverage__arrow" aria-hidden>
                →
              </span>
              <span>{o.label}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// The "用例" tab: the graph's saved cases with the outcome of the last run,
// running them all, saving the form as a case, editing and deleting one,
// import and export, and the coverage of the run.
export function CasesPanel() {
  const toast = useToast();
  const definition = useGraphStore((s) => s.definition);
  const cases = useGraphStore((s) => s.cases);
  const caseRun = useGraphStore((s) => s.caseRun);
  const caseRunLoading = useGraphStore((s) => s.caseRunLoading);
  const selectedCaseId = useGraphStore((s) => s.selectedCaseId);
  const runCases = useGraphStore((s) => s.runCases);
  const selectCase = useGraphStore((s) => s.selectCase);
  const deleteCase = useGraphStore((s) => s.deleteCase);
  const importCases = useGraphStore((s) => s.importCases);
  const exportCases = useGraphStore((s) => s.exportCases);
  const [dialog, setDialog] = useState<{ editing: GraphCase | null } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const resultOf = new Map((caseRun?.results ?? []).map((r) => [r.caseId, r]));

  const runAll = async () => {
    try {
      await runCases();
    } catch (error) {
      toast.error(`运行用例失败：${errorText(error)}`);
    }
  };

  const remove = async (graphCase: GraphCase) => {
    try {
      await deleteCase(graphCase.id);
    } catch (error) {
      toast.error(`删除用例失败：${errorText(error)}`);
    }
  };

  const importFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    try {
      const count = await importCases(parseCaseFile(await readText(file)));
      toast.success(`已导入 ${count} 个用例`);
    } catch (error) {
      toast.error(`导入失败：${errorText(error)}`);
    }
  };

  const exportFile = async () => {
    const file = exportCases();
    try {
      const outcome = await saveInBrowser(caseFileName(file.graphKey), caseFileText(file), JSON_FILE);
      if (outcome === "saved") toast.success("导出成功");
      else if (outcome === "downloaded") toast.info("当前为浏览器导出，已使用默认下载目录");
    } catch (error) {
      console.error("Export failed:", error);
      toast.error("导出失败");
    }
  };

  const onRowKey = (e: KeyboardEvent, id: string) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      void selectCase(id);
    }
  };

  return (
    <div className="graph-cases">
      <div className="graph-cases__actions">
        <Button size="sm" disabled={cases.length === 0 || caseRunLoading} onClick={() => void runAll()}>
          {caseRunLoading ? <Loader2 className="tv-spin" aria-hidden /> : <Play aria-hidden />}
          运行全部用例
        </Button>
        <Button variant="secondary" size="sm" disabled={!definition} onClick={() => setDialog({ editing: null })}>
          <Plus aria-hidden />
          保存为用例
        </Button>
      </div>
      <div className="graph-cases__actions graph-cases__actions--files">
        <Button variant="ghost" size="sm" disabled={!definition} onClick={() => fileInput.current?.click()}>
          <FileUp aria-hidden />
          导入用例
        </Button>
        <Button variant="ghost" size="sm" disabled={cases.length === 0} onClick={() => void exportFile()}>
          <FileDown aria-hidden />
          导出用例
        </Button>
        <input
          ref={fileInput}
          type="file"
          accept="application/json,.json"
          className="graph-cases__file"
          aria-label="选择用例文件"
          tabIndex={-1}
          onChange={(e) => void importFile(e)}
        />
      </div>

      {caseRun && (
        <p className="graph-cases__summary" role="status">
          通过 {[...resultOf.values()].filter((r) => r.passed).length} · 失败{" "}
          {[...resultOf.values()].filter((r) => !r.passed).length}
        </p>
      )}

      {cases.length === 0 ? (
        <EmptyState icon={ListChecks} caption="暂无用例" className="graph-cases__empty">
          <p className="graph-trace__hint">填写配置后点击"保存为用例"</p>
        </EmptyState>
      ) : (
        <table className="graph-cases__table" aria-label="用例列表">
          <thead>
            <tr>
              <th scope="col">用例</th>
              <th scope="col">预期</th>
              <th scope="col">实际</th>
              <th scope="col">结果</th>
              <th scope="col">
                <span className="graph-cases__sr">操作</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {cases.map((c) => {
              const result = resultOf.get(c.id);
              const expected = expectedText(definition, c);
              const actual = result ? actualText(definition, result) : "—";
              return (
                <tr
                  key={c.id}
                  className={cx(
                    "graph-cases__row",
                    c.id === selectedCaseId && "graph-cases__row--selected",
                    result && !result.passed && "graph-cases__row--failed",
                  )}
                  tabIndex={0}
                  aria-selected={c.id === selectedCaseId}
                  data-case-id={c.id}
                  onClick={() => void selectCase(c.id)}
                  onKeyDown={(e) => onRowKey(e, c.id)}
                >
                  <td className="graph-cases__name" title={c.name}>
                    {c.name}
                  </td>
                  <td
                    title={`${nodeLabelOf(definition, c.expectNode)}${
                      resultLabel(c.expectResult) ? ` · ${resultLabel(c.expectResult)}` : ""
                    }`}
                  >
                    {expected}
                  </td>
                  <td title={result?.error ?? (result ? nodeLabelOf(definition, result.actualNode) : undefined)}>
                    {actual}
                  </td>
                  <td>
                    <Outcome result={result} />
                  </td>
                  <td
                    className="graph-cases__row-actions"
                    onClick={(e) => e.stopPropagation()}
                    onKeyDown={(e) => e.stopPropagation()}
                  >
                    <Button
                      variant="ghost"
                      size="icon"
                      className="graph-cases__icon"
                      aria-label={`编辑用例 ${c.name}`}
                      onClick={() => setDialog({ editing: c })}
                    >
                      <Pencil aria-hidden />
                    </Button>
                    <Button
                      variant="ghost"
                      size="icon"
                      className="graph-cases__icon"
                      aria-label={`删除用例 ${c.name}`}
                      onClick={() => void remove(c)}
                    >
                      <Trash2 aria-hidden />
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}

      <Coverage />

      <CaseDialog
        open={dialog !== null}
        onOpenChange={(open) => !open && setDialog(null)}
        editing={dialog?.editing ?? null}
      />
    </div>
  );
}
