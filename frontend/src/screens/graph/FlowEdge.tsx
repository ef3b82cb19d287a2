import type { Edge, EdgeProps, EdgeTypes } from "@xyflow/react";
import { bezierPath, edgeStroke } from "./answerView";
import type { FlowEdgeData } from "./layout";

// An edge as a curve between its handles; its stroke says whether the path
// took it. Branch names are shown at the decision outlets, not on the edges.
function FlowEdge({ id, sourceX, sourceY, targetX, targetY, data }: EdgeProps<Edge<FlowEdgeData>>) {
  const stroke = edgeStroke(data?.routeKind ?? "mindmap", data?.matched ?? false, data?.viewMode ?? "full");
  return (
    <path
      id={id}
      className={data?.matched ? "graph-edge graph-edge--matched" : "graph-edge"}
      d={bezierPath(sourceX, sourceY, targetX, targetY, stroke.curvature)}
      fill="none"
      style={{
        stroke: stroke.color,
        strokeWidth: stroke.width,
        opacity: stroke.opacity,
        filter: stroke.filter,
        strokeLinecap: "round",
        strokeLinejoin: "round",
      }}
    />
  );
}

export const EDGE_TYPES: EdgeTypes = { default: FlowEdge, condition: FlowEdge };
