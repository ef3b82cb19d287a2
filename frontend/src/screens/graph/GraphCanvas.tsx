// The graph canvas: lays out each new definition once, draws it with the
// current answer applied, and offers the toolbar its two operations.
import {
  Background,
  BackgroundVariant,
  Controls,
  ReactFlow,
  ReactFlowProvider,
  useReactFlow,
  type Edge,
  type Node,
} from "@xyflow/react";
import "@xyflow/react/dist/base.css";
import { useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import { useToast } from "../../components/feedback/toast";
import { useGraphStore } from "../../stores/graph";
import { applyAnswer } from "./answerView";
import { exportFileName } from "./exportFile";
import { EXPORT_BACKGROUND, saveSvg, snapshotSvg } from "./exportSvg";
import { EDGE_TYPES } from "./FlowEdge";
import { NODE_TYPES, OTHER_NODE_TYPE } from "./GraphNodes";
import type { FlowEdgeData, GraphNodeData, LaidOutGraph } from "./layout";
import { layoutDefinition } from "./layoutEngine";

export interface GraphCanvasHandle {
  fitView: () => void;
  exportSvg: () => Promise<void>;
}

const EMPTY_GRAPH: LaidOutGraph = { nodes: [], edges: [] };
// The whole graph with 15 % of its size as margin. The flow library reads a
// bare number as pixels, so the margin becomes the share of the canvas on
// each side that leaves the graph 1 / 1.15 of the canvas.
const FIT_MARGIN = 0.15;
const FIT_PADDING = `${((1 - 1 / (1 + FIT_MARGIN)) / 2) * 100}%` as `${number}%`;
const FIT_AFTER_LAYOUT_DELAY_MS = 50;
const FIT_AFTER_LAYOUT_MS = 300;
const FIT_ON_RESIZE_MS = 200;
const FIT_ON_REQUEST_MS = 300;
const MIN_ZOOM = 0.1;
const MAX_ZOOM = 2;
const PRO_OPTIONS = { hideAttribution: true };

function CanvasInner({ ref }: { ref?: Ref<GraphCanvasHandle> }) {
  const definition = useGraphStore((s) => s.definition);
  const definitionLoading = useGraphStore((s) => s.definitionLoading);
  const evalResult = useGraphStore((s) => s.evalResult);
  const viewMode = useGraphStore((s) => s.viewMode);
  const flow = useReactFlow();
  const toast = useToast();
  const area = useRef<HTMLDivElement>(null);
  const [laidOut, setLaidOut] = useState<LaidOutGraph>(EMPTY_GRAPH);

  // Laid out once per definition; a failed layout leaves the last drawing.
  useEffect(() => {
    if (!definition) {
      setLaidOut(EMPTY_GRAPH);
      return;
    }
    layoutDefinition(definition).then(setLaidOut, (error) => console.error("Failed to lay out graph:", error));
  }, [definition]);

  useEffect(() => {
    if (laidOut.nodes.length === 0) return;
    const timer = setTimeout(
      () => void flow.fitView({ padding: FIT_PADDING, duration: FIT_AFTER_LAYOUT_MS }),
      FIT_AFTER_LAYOUT_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, [laidOut, flow]);

  // The observer reports the starting size at once; only later changes refit.
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    let first = true;
    const observer = new ResizeObserver(() => {
      if (first) {
        first = false;
        return;
      }
      void flow.fitView({ padding: FIT_PADDING, duration: FIT_ON_RESIZE_MS });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [flow]);

  const drawn = useMemo(() => applyAnswer(laidOut, evalResult, viewMode), [laidOut, evalResult, viewMode]);
  const nodes = useMemo(
    () =>
      drawn.nodes.map((n): Node<GraphNodeData> => ({
        id: n.id,
        type: n.type in NODE_TYPES ? n.type : OTHER_NODE_TYPE,
        position: n.position,
        data: n.data,
      })),
    [drawn],
  );
  // The path is drawn over the faded edges it crosses.
  const edges = useMemo(
    () => drawn.edges.map((e): Edge<FlowEdgeData> => ({ ...e, zIndex: e.data.matched ? 1 : 0 })),
    [drawn],
  );

  useImperativeHandle(
    ref,
    () => ({
      fitView: () => void flow.fitView({ padding: FIT_PADDING, duration: FIT_ON_REQUEST_MS }),
      exportSvg: async () => {
        const canvas = area.current?.querySelector<HTMLElement>(".react-flow");
        const layer = canvas?.querySelector<HTMLElement>(".react-flow__viewport");
        if (!canvas || !layer) {
          toast.error("导出失败，未找到图形画布");
          return;
        }
        try {
          const svg = await snapshotSvg(layer, canvas.clientWidth, canvas.clientHeight);
          const outcome = await saveSvg(exportFileName(new Date()), svg);
          if (outcome === "saved") toast.success("导出成功");
          else if (outcome === "downloaded") toast.info("当前为浏览器导出，已使用默认下载目录");
        } catch (error) {
          console.error("Export failed:", error);
          toast.error("导出失败");
        }
      },
    }),
    [flow, toast],
  );

  return (
    <div className="graph-canvas" ref={area}>
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={NODE_TYPES}
        edgeTypes={EDGE_TYPES}
        nodesDraggable={false}
        nodesConnectable={false}
        elementsSelectable={false}
        panOnDrag
        zoomOnScroll
        zoomOnPinch
        minZoom={MIN_ZOOM}
        maxZoom={MAX_ZOOM}
        proOptions={PRO_OPTIONS}
      >
        <Background
          variant={BackgroundVariant.Dots}
          gap={20}
          size={1.05}
          color="rgba(121, 111, 96, 0.15)"
          bgColor={EXPORT_BACKGROUND}
        />
        <Controls
          className="graph-controls"
          position="bottom-left"
          showInteractive={false}
          fitViewOptions={{ padding: FIT_PADDING, duration: FIT_ON_REQUEST_MS }}
        />
      </ReactFlow>
      {definitionLoading && <div className="graph-canvas__loading">正在加载...</div>}
    </div>
  );
}

export function GraphCanvas({ ref }: { ref?: Ref<GraphCanvasHandle> }) {
  return (
    <ReactFlowProvider>
      <CanvasInner ref={ref} />
    </ReactFlowProvider>
  );
}
