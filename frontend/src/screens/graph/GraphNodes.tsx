// The boxes the canvas draws, one component per kind of node. Their sizes
// match the boxes the layout was computed with; their handles are invisible
// points that only fix where edges start and end.
import { Handle, Position, type Node, type NodeProps, type NodeTypes } from "@xyflow/react";
import { Tooltip } from "../../components/ui/tooltip";
import { cx } from "../../lib/cx";
import { nodeBox, type CompareSide, type GraphNodeData, type Outlet } from "./layout";

type GraphFlowNode = Node<GraphNodeData>;

const OUTLET_TOOLTIP_DELAY_MS = 120;
const STATIC_OUTLET_ROW_HALF_HEIGHT = 12;

function Handles({ data }: { data: GraphNodeData }) {
  return (
    <>
      {data.targetHandles.map((h) => (
        <Handle
          key={h.id}
          id={h.id}
          type="target"
          position={Position.Left}
          isConnectable={false}
          className="graph-handle"
          style={{ top: h.top }}
        />
      ))}
      {data.sourceHandles.map((h) => (
        <Handle
          key={h.id}
          id={h.id}
          type="source"
          position={Position.Right}
          isConnectable={false}
          className="graph-handle"
          style={{ top: h.top }}
        />
      ))}
    </>
  );
}

function nodeClass(kind: string, data: GraphNodeData) {
  return cx(
    "graph-node",
    `graph-node--${kind}`,
    data.matched && "graph-node--matched",
    data.dimmed && "graph-node--dimmed",
    data.compare && data.compare !== "both" && `graph-node--${data.compare}`,
    data.uncovered && "graph-node--uncovered",
  );
}

// The tag of a node that no saved case reached in the last run.
function UncoveredTag({ data }: { data: GraphNodeData }) {
  return data.uncovered ? <span className="graph-node__uncovered">未覆盖</span> : null;
}

function TerminalNode({ data }: NodeProps<GraphFlowNode>) {
  const kind = data.nodeType === "start" ? "start" : "end";
  return (
    <div className={nodeClass(kind, data)} data-node-type={data.nodeType}>
      <span className="graph-terminal__dot" aria-hidden />
      <span className="graph-terminal__label">{data.label}</span>
      <UncoveredTag data={data} />
      <Handles data={data} />
    </div>
  );
}

function Pill({ children, kind }: { children: string; kind: "step" | "branch" | "result" }) {
  return <span className={cx("graph-pill", `graph-pill--${kind}`)}>{children}</span>;
}

function ProcessNode({ data }: NodeProps<GraphFlowNode>) {
  return (
    <div className={cx(nodeClass("process", data), "graph-card")} data-node-type={data.nodeType}>
      <Pill kind="step">Step</Pill>
      <div className="graph-process__label">{data.label}</div>
      <UncoveredTag data={data} />
      <Handles data={data} />
    </div>
  );
}

function OutletRow({
  outlet,
  active,
  faded,
  side,
}: {
  outlet: Outlet;
  active: boolean;
  faded: boolean;
  side?: CompareSide;
}) {
  return (
    <Tooltip content={outlet.label} side="top" delayDuration={OUTLET_TOOLTIP_DELAY_MS} className="graph-outlet-tip">
      <div
        className={cx(
          "graph-outlet",
          active && "graph-outlet--active",
          active && side && side !== "both" && `graph-outlet--${side}`,
          faded && "graph-outlet--faded",
        )}
        style={{ top: outlet.top }}
        data-edge-id={outlet.edgeId}
      >
        <span className="graph-outlet__label">{outlet.label}</span>
        <span className="graph-outlet__ring" aria-hidden />
      </div>
    </Tooltip>
  );
}

function DecisionNode({ data }: NodeProps<GraphFlowNode>) {
  const { height } = nodeBox("decision", data.outlets.length);
  const active = new Set(data.activeOutletIds ?? []);
  return (
    <div className={cx(nodeClass("decision", data), "graph-card")} style={{ height }} data-node-type={data.nodeType}>
      <Pill kind="branch">Branch</Pill>
      <div className="graph-decision__label">{data.label}</div>
      <span className="graph-decision__rule" aria-hidden />
      {data.outlets.map((o) => (
        <OutletRow
          key={o.handleId}
          outlet={o}
          active={active.has(o.edgeId)}
          faded={data.matched && !active.has(o.edgeId)}
          side={data.outletSides?.[o.edgeId]}
        />
      ))}
      {data.outlets.length === 0 && (
        <div className="graph-outlet graph-outlet--static" style={{ top: height / 2 - STATIC_OUTLET_ROW_HALF_HEIGHT }}>
          <span className="graph-outlet__label">出口</span>
          <span className="graph-outlet__ring" aria-hidden />
        </div>
      )}
      <UncoveredTag data={data} />
      <Handles data={data} />
    </div>
  );
}

function ResultNode({ data }: NodeProps<GraphFlowNode>) {
  return (
    <div className={cx(nodeClass("result", data), "graph-card")} data-node-type={data.nodeType}>
      <div className="graph-result__head">
        <Pill kind="result">Result</Pill>
        <span className="graph-result__leaf">Leaf</span>
      </div>
      <div className="graph-result__title">{data.title || data.label}</div>
      <div className="graph-result__content">{data.content || "命中该分支后输出最终结果"}</div>
      <div className="graph-result__foot">输出节点</div>
      <UncoveredTag data={data} />
      <Handles data={data} />
    </div>
  );
}

function OtherNode({ data }: NodeProps<GraphFlowNode>) {
  return (
    <div className={cx(nodeClass("other", data), "graph-card")} data-node-type={data.nodeType}>
      <div className="graph-other__label">{data.label}</div>
      <UncoveredTag data={data} />
      <Handles data={data} />
    </div>
  );
}

// Nodes of a type the canvas has no look for are drawn as plain boxes.
export const OTHER_NODE_TYPE = "other";

export const NODE_TYPES: NodeTypes = {
  start: TerminalNode,
  end: TerminalNode,
  process: ProcessNode,
  decision: DecisionNode,
  result: ResultNode,
  [OTHER_NODE_TYPE]: OtherNode,
};
