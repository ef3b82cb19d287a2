import { Crosshair, Download, Eye, Loader2, Maximize, Pin, PinOff, RotateCcw, Route } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Select } from "../../components/ui/select";
import { Tooltip } from "../../components/ui/tooltip";
import { useGraphStore } from "../../stores/graph";
import type { ViewMode } from "../../types/graph";

export interface GraphToolbarProps {
  onFitView: () => void;
  onFocusPath: () => void;
  onExport: () => void;
}

// The row over the canvas: the graph's name and picker, the evaluate buttons
// and the view tools.
export function GraphToolbar({ onFitView, onFocusPath, onExport }: GraphToolbarProps) {
  const definition = useGraphStore((s) => s.definition);
  const availableGraphs = useGraphStore((s) => s.availableGraphs);
  const selectedGraphKey = useGraphStore((s) => s.selectedGraphKey);
  const evalLoading = useGraphStore((s) => s.evalLoading);
  const selectGraph = useGraphStore((s) => s.selectGraph);
  const evaluate = useGraphStore((s) => s.evaluate);
  const setViewMode = useGraphStore((s) => s.setViewMode);
  const resetView = useGraphStore((s) => s.resetView);
  const evalResult = useGraphStore((s) => s.evalResult);
  const pinned = useGraphStore((s) => s.pinned);
  const pinEvaluation = useGraphStore((s) => s.pinEvaluation);
  const unpin = useGraphStore((s) => s.unpin);

  // The mode follows the evaluation whether it succeeded or not: a failed
  // one keeps the previous answer, shown the way the user now asked.
  const evaluateAndShow = async (mode: ViewMode) => {
    await evaluate();
    setViewMode(mode);
  };

  return (
    <div className="graph-toolbar" role="toolbar" aria-label="决策图工具栏">
      <span className="graph-toolbar__title">决策图工作台</span>
      {definition && <span className="graph-toolbar__name">— {definition.meta.name}</span>}
      {availableGraphs.length > 1 && (
        <Select
          className="graph-toolbar__picker"
          aria-label="选择决策图"
          value={selectedGraphKey}
          options={availableGraphs.map((g) => ({ value: g.key, label: g.name }))}
          onValueChange={(key) => void selectGraph(key)}
        />
      )}
      <div className="graph-toolbar__actions">
        <Button size="sm" disabled={evalLoading} onClick={() => void evaluateAndShow("highlightPath")}>
          {evalLoading ? <Loader2 className="tv-spin" aria-hidden /> : <Eye aria-hidden />}
          高亮路径
        </Button>
        <Button variant="secondary" size="sm" disabled={evalLoading} onClick={() => void evaluateAndShow("pathOnly")}>
          <Route aria-hidden />
          只显示路径
        </Button>
        <Button variant="ghost" size="sm" onClick={resetView}>
          <RotateCcw aria-hidden />
          重置
        </Button>
        <span className="graph-toolbar__divider" aria-hidden />
        <Button variant="ghost" size="sm" disabled={!evalResult} onClick={onFocusPath}>
          <Crosshair aria-hidden />
          聚焦路径
        </Button>
        {pinned ? (
          <Button variant="ghost" size="sm" onClick={unpin} aria-pressed>
            <PinOff aria-hidden />
            取消固定
          </Button>
        ) : (
          <Tooltip content="固定这次求值，修改配置后对比两条路径">
            <Button variant="ghost" size="sm" disabled={!evalResult} onClick={pinEvaluation} aria-pressed={false}>
              <Pin aria-hidden />
              固定对比
            </Button>
          </Tooltip>
        )}
        <span className="graph-toolbar__divider" aria-hidden />
        <Tooltip content="适合窗口">
          <Button variant="ghost" size="icon" className="graph-toolbar__icon" aria-label="适合窗口" onClick={onFitView}>
            <Maximize aria-hidden />
          </Button>
        </Tooltip>
        <Tooltip content="导出">
          <Button variant="ghost" size="icon" className="graph-toolbar__icon" aria-label="导出" onClick={onExport}>
            <Download aria-hidden />
          </Button>
        </Tooltip>
      </div>
    </div>
  );
}
