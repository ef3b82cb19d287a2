import type { Edge, EdgeProps, EdgeTypes } from "@xyflow/react";
import { cx } from "../../lib/cx";
import { bezierPath, edgeStroke } from "./answerView";
import type { FlowEdgeData } from "./layout";

// An edge as a curve between its handles; its stroke says whether the path
// took it (and which of two compared paths did), and a dash marks an edge
// no saved case reached. Branch names are shown at the decision outlets, not
// on the edges.
function FlowEdge({ id, sourceX, sourceY, targetX, targetY, data }: EdgeProps<Edge<FlowEdgeData>>) {
  const stroke = edgeStroke(data?.routeKind ?? "mindmap", data?.matched ?? false, data?.viewMode ?? "full", {
    compare: data?.compare,
    uncovered: data?.uncovered,
  });
  return (
    <path
      id={id}
      className={cx(
        "graph-edge",
        data?.matched && "graph-edge--matched",
        data?.compare && `graph-edge--${data.compare}`,
        data?.uncovered && "graph-edge--uncovered",
      )}
      d={bezierPath(sourceX, sourceY, targetX, targetY, stroke.curvature)}
      fill="none"
      style={{
        stroke: stroke.color,
        strokeWidth: stroke.width,
        strokeDasharray: stroke.dash,
        opacity: stroke.opacity,
        filter: stroke.filter,
        strokeLinecap: "round",
        strokeLinejoin: "round",
      }}
    />
  );
}

export const EDGE_TYPES: EdgeTypes = { default: FlowEdge, condition: FlowEdge };
