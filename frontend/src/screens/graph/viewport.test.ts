import { describe, expect, it } from "vitest";
import { boundsOf, FIT_PADDING_SHARE, fitViewport, LEGIBLE_ZOOM, legibleViewport } from "./viewport";

const CANVAS = { width: 1000, height: 700 };
const usable = (n: number) => n * (1 - 2 * FIT_PADDING_SHARE);

describe("fitting", () => {
  it("fits a box whole, centred, leaving the fit margin on its tighter side", () => {
    const bounds = { x: 100, y: 50, width: 2000, height: 400 };
    const vp = fitViewport(bounds, CANVAS);
    expect(vp.zoom).toBeCloseTo(usable(1000) / 2000, 10);
    // Centred: the box's middle at the canvas's middle.
    expect(vp.x + (bounds.x + bounds.width / 2) * vp.zoom).toBeCloseTo(500, 10);
    expect(vp.y + (bounds.y + bounds.height / 2) * vp.zoom).toBeCloseTo(350, 10);
  });

  it("keeps the zoom between the canvas's limits", () => {
    expect(fitViewport({ x: 0, y: 0, width: 10, height: 10 }, CANVAS).zoom).toBe(2);
    expect(fitViewport({ x: 0, y: 0, width: 100000, height: 10 }, CANVAS).zoom).toBe(0.1);
  });
});

describe("the legible fit", () => {
  it("is the plain fit when that is legible", () => {
    const bounds = { x: 0, y: 0, width: 1500, height: 600 };
    expect(legibleViewport(bounds, CANVAS, null)).toEqual(fitViewport(bounds, CANVAS));
  });

  it("starts a wide chart at its left end, at the legible zoom, level with the start node", () => {
    // A chart four times the canvas's width and taller than it at 45 %.
    const bounds = { x: -40, y: 0, width: 4200, height: 2000 };
    const start = { x: -40, y: 900, width: 56, height: 56 };
    const vp = legibleViewport(bounds, CANVAS, start);
    expect(vp.zoom).toBe(LEGIBLE_ZOOM);
    // The chart's left edge sits at the left margin.
    expect(vp.x + bounds.x * vp.zoom).toBeCloseTo(1000 * FIT_PADDING_SHARE, 10);
    // The start node's middle is at the canvas's middle.
    expect(vp.y + (start.y + 28) * vp.zoom).toBeCloseTo(350, 10);
  });

  it.each([
    ["near the top", 0, "top"],
    ["near the bottom", 1944, "bottom"],
  ])("shows no empty canvas above or below a start node %s", (_, startY, edge) => {
    const bounds = { x: 0, y: 0, width: 4200, height: 2000 };
    const vp = legibleViewport(bounds, CANVAS, { x: 0, y: startY, width: 56, height: 56 });
    const margin = 700 * FIT_PADDING_SHARE;
    if (edge === "top") expect(vp.y).toBeCloseTo(margin, 10);
    else expect(vp.y + 2000 * vp.zoom).toBeCloseTo(700 - margin, 10);
  });

  it("centres a chart that is wide but low", () => {
    const bounds = { x: 0, y: 100, width: 4200, height: 300 };
    const vp = legibleViewport(bounds, CANVAS, { x: 0, y: 100, width: 56, height: 56 });
    expect(vp.y + (100 + 150) * vp.zoom).toBeCloseTo(350, 10);
  });
});

describe("bounds", () => {
  it("holds every box, and none is null", () => {
    expect(
      boundsOf([
        { x: 10, y: 20, width: 5, height: 5 },
        { x: -5, y: 0, width: 10, height: 100 },
      ]),
    ).toEqual({ x: -5, y: 0, width: 20, height: 100 });
    expect(boundsOf([])).toBeNull();
  });
});
