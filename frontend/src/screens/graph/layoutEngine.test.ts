// The engine runs in a worker where one can be made; these cases stand in a
// worker that cannot be made, or whose script never loads, and expect the
// same layout from the engine on the main thread.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { definitionOf } from "./testGraphs";

const flow = definitionOf(
  [
    ["start", "start"],
    ["r", "result"],
    ["end", "end"],
  ],
  [
    ["a", "start", "r"],
    ["b", "r", "end"],
  ],
);

// A worker whose script fails to load: it reports an error event for the
// first message and never answers.
class UnloadableWorker extends EventTarget {
  static made: string[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  constructor(url: string | URL) {
    super();
    UnloadableWorker.made.push(String(url));
  }
  postMessage() {
    setTimeout(() => this.dispatchEvent(new ErrorEvent("error", { message: "failed to fetch" })), 0);
  }
  terminate() {}
}

async function freshEngine() {
  vi.resetModules();
  return import("./layoutEngine");
}

describe("layout engine fallback", () => {
  beforeEach(() => {
    UnloadableWorker.made = [];
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("runs on the main thread when no worker can be made", async () => {
    vi.stubGlobal(
      "Worker",
      class {
        constructor() {
          throw new DOMException("refused", "SecurityError");
        }
      },
    );
    const { layoutDefinition } = await freshEngine();
    const graph = await layoutDefinition(flow);
    expect(graph.nodes.map((n) => n.id)).toEqual(["start", "r", "end"]);
  });

  it("moves to the main thread for good when the worker script does not load", async () => {
    vi.stubGlobal("Worker", UnloadableWorker);
    const { layoutDefinition } = await freshEngine();
    const first = await layoutDefinition(flow);
    const second = await layoutDefinition(flow);
    expect(second).toEqual(first);
    expect(UnloadableWorker.made).toHaveLength(1);
    expect(UnloadableWorker.made[0]).toMatch(/elk-worker\.min.*\.js/);
  });
});
