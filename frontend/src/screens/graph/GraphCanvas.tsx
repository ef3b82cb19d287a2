// The graph canvas: lays out each new definition once, draws it with the
// current answer (and any pinned evaluation and case-run coverage) applied,
// keeps the view where it can be read, and offers the toolbar its
// operations.
import {
  Background,
  BackgroundVariant,
  Controls,
  MiniMap,
  Panel,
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
import { comparePaths } from "./compareView";
import { uncoveredOf } from "./coverageView";
import { exportFileName } from "./exportFile";
import { saveSvg, snapshotSvg } from "./exportSvg";
import { EDGE_TYPES } from "./FlowEdge";
import { NODE_TYPES, OTHER_NODE_TYPE } from "./GraphNodes";
import { nodeBox, type FlowEdgeData, type GraphNodeData, type LaidOutGraph, type LaidOutNode } from "./layout";
import { layoutDefinition } from "./layoutEngine";
import { layoutPath } from "./pathLayout";
import {
  boundsOf,
  FIT_PADDING_SHARE,
  fitViewport,
  legibleViewport,
  MAX_ZOOM,
  MIN_ZOOM,
  type Rect,
  type Size,
} from "./viewport";

export interface GraphCanvasHandle {
  // The whole drawing: the graph in the full views, the path on its own.
  fitView: () => void;
  // The path of the last answer, legibly.
  focusPath: () => void;
  exportSvg: () => Promise<void>;
}

const EMPTY_GRAPH: LaidOutGraph = { nodes: [], edges: [] };
// The whole graph with 15 % of its size as margin. The flow library reads a
// bare number as pixels, so the margin becomes the share of the canvas on
// each side that leaves the graph 1 / 1.15 of the canvas.
const FIT_PADDING = `${FIT_PADDING_SHARE * 100}%` as `${number}%`;
const FIT_AFTER_LAYOUT_DELAY_MS = 50;
const FIT_AFTER_LAYOUT_MS = 300;
const FIT_ON_RESIZE_MS = 200;
const FIT_ON_REQUEST_MS = 300;
const MINIMAP_MOVE_MS = 200;
// A wide minimap, as wide as the flow runs.
const MINIMAP_WIDTH = 240;
const MINIMAP_HEIGHT = 110;
const PRO_OPTIONS = { hideAttribution: true };

// A node's box in chart coordinates, as the layout sized it.
function rectOf(node: LaidOutNode): Rect {
  const { width, height } = nodeBox(node.type, node.data.outlets.length);
  return { x: node.position.x, y: node.position.y, width, height };
}

// The minimap paints a node by what the chart marks it as.
function miniMapColor(node: Node<GraphNodeData>): string {
  const { compare, matched, uncovered } = node.data;
  if (compare === "pinned") return "var(--graph-compare-pinned)";
  if (compare === "current") return "var(--graph-compare-current)";
  if (matched) return "var(--graph-path)";
  if (uncovered) return "var(--graph-uncovered)";
  return "var(--graph-minimap-node)";
}

function CompareLegend() {
  return (
    <Panel position="top-left" className="graph-legend" aria-label="对比图例">
      <span className="graph-legend__item graph-legend__item--both">两次共同</span>
      <span className="graph-legend__item graph-legend__item--pinned">仅固定的</span>
      <span className="graph-legend__item graph-legend__item--current">仅当前的</span>
    </Panel>
  );
}

function CanvasInner({ ref }: { ref?: Ref<GraphCanvasHandle> }) {
  const definition = useGraphStore((s) => s.definition);
  const definitionLoading = useGraphStore((s) => s.definitionLoading);
  const evalResult = useGraphStore((s) => s.evalResult);
  const viewMode = useGraphStore((s) => s.viewMode);
  const pinned = useGraphStore((s) => s.pinned);
  const caseRun = useGraphStore((s) => s.caseRun);
  const coverageShown = useGraphStore((s) => s.coverageShown);
  const flow = useReactFlow();
  const toast = useToast();
  const area = useRef<HTMLDivElement>(null);
  const [laidOut, setLaidOut] = useState<LaidOutGraph>(EMPTY_GRAPH);
  const [canvasSize, setCanvasSize] = useState<Size>({ width: 0, height: 0 });

  // Laid out once per definition; a failed layout leaves the last drawing.
  useEffect(() => {
    if (!definition) {
      setLaidOut(EMPTY_GRAPH);
      return;
    }
    layoutDefinition(definition).then(setLaidOut, (error) => console.error("Failed to lay out graph:", error));
  }, [definition]);

  const comparison = useMemo(() => (pinned ? comparePaths(pinned.answer, evalResult) : null), [pinned, evalResult]);
  const uncovered = useMemo(
    () => (coverageShown && caseRun && definition ? uncoveredOf(definition, caseRun.coverage) : null),
    [coverageShown, caseRun, definition],
  );
  const pathOnly = viewMode === "pathOnly" && evalResult !== null;
  const drawn = useMemo(() => {
    const applied = applyAnswer(laidOut, evalResult, viewMode, { comparison, uncovered });
    // The path on its own is laid out again for the canvas it is shown in.
    return pathOnly ? layoutPath(applied, evalResult?.matchedNodeIds ?? [], canvasSize) : applied;
  }, [laidOut, evalResult, viewMode, comparison, uncovered, pathOnly, canvasSize]);

  // The fits read what is drawn when they run, not when they were asked.
  const drawnRef = useRef(drawn);
  drawnRef.current = drawn;
  const pathOnlyRef = useRef(pathOnly);
  pathOnlyRef.current = pathOnly;

  const sizeOfCanvas = (): Size | null => {
    const element = area.current;
    if (!element || element.clientWidth === 0 || element.clientHeight === 0) return null;
    return { width: element.clientWidth, height: element.clientHeight };
  };

  // Every node drawn, fitted with the fit margin.
  const fitDrawn = (duration: number) => {
    const canvas = sizeOfCanvas();
    const bounds = boundsOf(drawnRef.current.nodes.map(rectOf));
    if (!canvas || !bounds) return;
    void flow.setViewport(fitViewport(bounds, canvas), { duration });
  };

  // The nodes (all drawn ones by default) at no less than the legible zoom,
  // from the start of the walk or the graph when they are too wide for that.
  const fitLegibly = (duration: number, ids?: readonly string[]) => {
    const canvas = sizeOfCanvas();
    const wanted = ids ? new Set(ids) : null;
    const nodes = drawnRef.current.nodes.filter((n) => !wanted || wanted.has(n.id));
    const bounds = boundsOf(nodes.map(rectOf));
    if (!canvas || !bounds) return;
    const anchor = nodes.find((n) => n.type === "start") ?? nodes.find((n) => n.id === ids?.[0]) ?? null;
    void flow.setViewport(legibleViewport(bounds, canvas, anchor ? rectOf(anchor) : null), { duration });
  };

  // The view that suits what is drawn: the path on its own is fitted whole,
  // the graph legibly.
  const fitShown = (duration: number) => (pathOnlyRef.current ? fitDrawn(duration) : fitLegibly(duration));

  // After a new layout, and whenever the path-only view starts, changes its
  // path or ends: the drawing moved, so the view follows it.
  const shownKey = pathOnly ? `path:${(evalResult?.matchedNodeIds ?? []).join(",")}` : "graph";
  useEffect(() => {
    if (laidOut.nodes.length === 0) return;
    const timer = setTimeout(() => fitShown(FIT_AFTER_LAYOUT_MS), FIT_AFTER_LAYOUT_DELAY_MS);
    return () => clearTimeout(timer);
    // The fit reads the drawing through refs: what changed is what matters.
  }, [laidOut, shownKey, flow]);

  // The observer reports the starting size at once; only later changes refit.
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    let first = true;
    const observer = new ResizeObserver(() => {
      setCanvasSize({ width: element.clientWidth, height: element.clientHeight });
      if (first) {
        first = false;
        return;
      }
      fitShown(FIT_ON_RESIZE_MS);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [flow]);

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
      fitView: () => {
        if (pathOnlyRef.current) fitDrawn(FIT_ON_REQUEST_MS);
        else void flow.fitView({ padding: FIT_PADDING, duration: FIT_ON_REQUEST_MS });
      },
      focusPath: () => {
        const answer = useGraphStore.getState().evalResult;
        if (!answer) return;
        if (pathOnlyRef.current) fitDrawn(FIT_ON_REQUEST_MS);
        else fitLegibly(FIT_ON_REQUEST_MS, answer.matchedNodeIds ?? []);
      },
      exportSvg: async () => {
        const canvas = area.current?.querySelector<HTMLElement>(".react-flow");
        const layer = canvas?.querySelector<HTMLElement>(".react-flow__viewport");
        if (!canvas || !layer || !area.current) {
          toast.error("导出失败，未找到图形画布");
          return;
        }
        try {
          const background = getComputedStyle(area.current).backgroundColor;
          const svg = await snapshotSvg(layer, canvas.clientWidth, canvas.clientHeight, background);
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
          color="var(--graph-canvas-dot)"
          bgColor="var(--graph-canvas)"
        />
        <Controls
          className="graph-controls"
          position="bottom-left"
          showInteractive={false}
          fitViewOptions={{ padding: FIT_PADDING, duration: FIT_ON_REQUEST_MS }}
        />
        <MiniMap<Node<GraphNodeData>>
          className="graph-minimap"
          position="bottom-right"
          ariaLabel="缩略图"
          width={MINIMAP_WIDTH}
          height={MINIMAP_HEIGHT}
          pannable
          zoomable
          nodeColor={miniMapColor}
          nodeStrokeWidth={0}
          nodeBorderRadius={14}
          bgColor="var(--graph-minimap-fill)"
          maskColor="var(--graph-minimap-mask)"
          onClick={(_, position) =>
            void flow.setCenter(position.x, position.y, { zoom: flow.getZoom(), duration: MINIMAP_MOVE_MS })
          }
        />
        {comparison && viewMode !== "pathOnly" && <CompareLegend />}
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
