// Runs the layered layout engine. It works off the page's main thread in a
// dedicated worker loaded from the page's own files (the content policy
// allows no blob: or eval), and only when no worker can be made or the worker
// script fails to load does it run the engine on the main thread. The engine
// is made once and kept for the page's lifetime: every later visit of the
// screen reuses the loaded worker.
import ELK, { type ELK as ElkApi, type ElkNode } from "elkjs/lib/elk-api.js";
import elkWorkerUrl from "elkjs/lib/elk-worker.min.js?url";
import type { GraphDefinition } from "../../types/graph";
import { placeNodes, positionsFromElk, prepareGraph, toElkGraph, type LaidOutGraph } from "./layout";

interface Engine {
  layout(graph: ElkNode): Promise<ElkNode>;
}

class LayoutWorkerFailed extends Error {}

// The engine in a worker. A worker whose script cannot load reports an error
// event and never answers, so every layout waits for either.
function workerEngine(): Engine | null {
  if (typeof Worker === "undefined") return null;
  let worker: Worker;
  try {
    worker = new Worker(elkWorkerUrl, { name: "elk-layout" });
  } catch {
    return null;
  }
  let failure: LayoutWorkerFailed | null = null;
  const waiting = new Set<(error: Error) => void>();
  worker.addEventListener("error", (event) => {
    event.preventDefault();
    failure = new LayoutWorkerFailed(`layout worker failed: ${event.message || "could not load"}`);
    for (const reject of waiting) reject(failure);
    waiting.clear();
    worker.terminate();
  });
  const elk: ElkApi = new ELK({ workerFactory: () => worker });
  return {
    layout(graph) {
      if (failure) return Promise.reject(failure);
      return new Promise<ElkNode>((resolve, reject) => {
        waiting.add(reject);
        elk
          .layout(graph)
          .then(resolve, reject)
          .finally(() => waiting.delete(reject));
      });
    },
  };
}

async function mainThreadEngine(): Promise<Engine> {
  const { default: ElkBundled } = await import("elkjs/lib/elk.bundled.js");
  return new ElkBundled();
}

let engine: Promise<Engine> | null = null;
let workerBroke = false;

function currentEngine(): Promise<Engine> {
  if (!engine) {
    const inWorker = workerBroke ? null : workerEngine();
    engine = inWorker ? Promise.resolve(inWorker) : mainThreadEngine();
  }
  return engine;
}

async function runEngine(graph: ElkNode): Promise<ElkNode> {
  const chosen = await currentEngine();
  try {
    return await chosen.layout(graph);
  } catch (error) {
    if (workerBroke || !(error instanceof LayoutWorkerFailed)) throw error;
    workerBroke = true;
    engine = null;
    return (await currentEngine()).layout(graph);
  }
}

// Lays out a definition: its boxes and handles, the engine's positions, then
// the chart's own moves.
export async function layoutDefinition(definition: GraphDefinition): Promise<LaidOutGraph> {
  const prepared = prepareGraph(definition);
  if (prepared.nodes.length === 0) return { nodes: [], edges: [] };
  const answer = await runEngine(toElkGraph(prepared));
  return placeNodes(prepared, positionsFromElk(answer));
}
