import { useEffect, useRef } from "react";
import { DEFAULT_GRAPH_KEY, useGraphStore } from "../../stores/graph";
import { ConfigPanel } from "./ConfigPanel";
import { GraphCanvas, type GraphCanvasHandle } from "./GraphCanvas";
import { GraphToolbar } from "./GraphToolbar";
import "./graph.css";

// The decision graph screen: the toolbar over the canvas, and the
// configuration panel at the right. Every visit reloads the graph, so the
// form starts from its defaults and no old answer stays highlighted.
export function GraphScreen() {
  const canvas = useRef<GraphCanvasHandle>(null);
  const loadGraphList = useGraphStore((s) => s.loadGraphList);
  const selectGraph = useGraphStore((s) => s.selectGraph);

  useEffect(() => {
    void loadGraphList();
    void selectGraph(DEFAULT_GRAPH_KEY);
  }, [loadGraphList, selectGraph]);

  return (
    <div className="graph-screen">
      <div className="graph-screen__main">
        <GraphToolbar
          onFitView={() => canvas.current?.fitView()}
          onFocusPath={() => canvas.current?.focusPath()}
          onExport={() => void canvas.current?.exportSvg()}
        />
        <GraphCanvas ref={canvas} />
      </div>
      <ConfigPanel />
    </div>
  );
}
