// The decision graph screen in Chromium against the real program in browser
// mode: the screen's code arriving only when it is first shown, the layout in
// its worker, the built-in PK flow drawn legibly and evaluated, the fits, the
// minimap, the path views with the path laid out on its own, the SVG export
// through a download and through the save picker, and no request refused by
// the page's content policy along the way.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";
import { launchBrowser } from "../lib/browser.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;

const DEFAULT_PATH = ["start", "decision_lock_domain", "decision_semantic", "result_display", "end"];
const DEFAULT_EDGES = [
  "edge_start_decision_lock_domain_0",
  "edge_decision_lock_domain_decision_semantic_3",
  "edge_decision_semantic_result_display_5",
  "edge_result_display_end_35",
];

// The longest walk the flow's own cases take: a car-expert question whose
// judged domain disagrees falls through retrieval to the fallback chat.
const LONG_WALK_FORM = [
  ["语义结果", "carmaster（汽车大师）"],
  ["JudgeDomain判断结果", "本车弱相关"],
  ["内置分类", "本车强绑定"],
];
const LONG_WALK_STEPS = [
  ["decision_lock_domain", ""],
  ["decision_semantic", ""],
  ["decision_carmaster_judge", ""],
  ["decision_inner_domain", ""],
  ["decision_scene", ""],
  ["decision_sft", ""],
  ["decision_denial", ""],
  ["decision_third", ""],
  ["decision_car_control", ""],
  ["decision_knowledge", "fallback"],
];
const LONG_WALK_NODES = 14;

// The smallest zoom at which the chart's text is read, and the share of the
// canvas a fit leaves free on each side.
const LEGIBLE_ZOOM = 0.55;
const FIT_SHARE = (1 - 1 / 1.15) / 2;

describe("decision graph screen", () => {
  let home;
  let app;
  let browser;
  let page;
  let definition;
  const requests = [];
  const workers = [];
  const consoleLines = [];
  const pageErrors = [];
  let firstLoadRequests = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    home = makeHome();
    app = await startApp({ home: home.dir });

    const bridge = openBridge(app);
    await bridge.opened;
    try {
      definition = (await bridge.call("GetDecisionGraphDefinition", ["pk"])).result;
    } finally {
      bridge.close();
    }

    browser = await launchBrowser();
    page = await browser.context.newPage();
    page.on("request", (r) => requests.push(r.url()));
    page.on("worker", (w) => workers.push(w));
    page.on("console", (m) => consoleLines.push(`${m.type()} ${m.text()}`));
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.addInitScript(() => {
      window.__policyViolations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__policyViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
      );
    });
    await page.goto(app.url);
    await page.getByRole("navigation").getByRole("button", { name: "PK" }).waitFor({ timeout: 15000 });
    await page.waitForLoadState("networkidle");
    firstLoadRequests = [...requests];
    await page.getByRole("navigation").getByRole("button", { name: "PK" }).click();
    await nodes().first().waitFor({ timeout: 20000 });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    home?.remove();
  });

  const nodes = () => page.locator(".react-flow__node");
  const edges = () => page.locator(".react-flow__edge");
  const idsOf = (locator) => locator.evaluateAll((els) => els.map((e) => e.getAttribute("data-id")));
  const matchedNodeIds = () => idsOf(page.locator(".react-flow__node:has(.graph-node--matched)"));
  const matchedEdgeIds = () => idsOf(page.locator(".react-flow__edge:has(.graph-edge--matched)"));
  const panel = () => page.getByRole("complementary", { name: "配置面板" });
  const trace = () => panel().getByRole("region", { name: "求值过程" });
  const traceSteps = () => trace().getByRole("listitem").allTextContents();
  const toast = (text) => page.locator(".tv-toast__message", { hasText: text });
  const labelOf = (id) => definition.nodes.find((n) => n.id === id).label;

  // Each visit reloads the graph with the form at its defaults.
  async function freshVisit() {
    await page.getByRole("navigation").getByRole("button", { name: "Setting" }).click();
    await page.getByRole("navigation").getByRole("button", { name: "PK" }).click();
    await nodes().first().waitFor({ timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 21);
  }

  // The canvas redraws nodes and edges in separate steps; wait for both.
  const drawn = (nodeCount, edgeCount) =>
    page.waitForFunction(
      ([n, e]) =>
        document.querySelectorAll(".react-flow__node").length === n &&
        document.querySelectorAll(".react-flow__edge").length === e,
      [nodeCount, edgeCount],
    );
  // The view is fitted with an animation that starts a moment after the
  // drawing; positions are read only once the viewport has stopped moving.
  const viewSettled = () =>
    page.waitForFunction(
      () =>
        new Promise((resolve) => {
          const viewport = document.querySelector(".react-flow__viewport");
          let last = viewport?.style.transform;
          let since = performance.now();
          const tick = (now) => {
            const transform = viewport?.style.transform;
            if (transform !== last) [last, since] = [transform, now];
            if (now - since >= 600) resolve(true);
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        }),
      undefined,
      { timeout: 15000 },
    );
  // The canvas's zoom, from the transform of its graph layer.
  const zoom = () =>
    page.evaluate(() => {
      const transform = document.querySelector(".react-flow__viewport").style.transform;
      return Number(/scale\(([\d.]+)\)/.exec(transform)[1]);
    });
  const nodeBox = (id) =>
    nodes()
      .and(page.locator(`[data-id="${id}"]`))
      .boundingBox();
  const canvasBox = () => page.locator(".graph-canvas .react-flow").boundingBox();
  const matchedDrawn = (edgeCount) =>
    page.waitForFunction((e) => document.querySelectorAll(".graph-edge--matched").length === e, edgeCount);

  async function choose(label, option) {
    await panel().getByRole("button", { name: label, exact: true }).click();
    await page.getByRole("menuitemradio", { name: option, exact: true }).click();
  }

  async function highlight() {
    await page.getByRole("button", { name: "高亮路径" }).click();
    await trace().waitFor();
    await page.locator(".graph-node--matched").first().waitFor();
  }

  test("fetches none of the screen's code on the first page load", async () => {
    const script = (url) => /\.js(\?|$)/.test(url);
    const later = requests.slice(firstLoadRequests.length).filter(script);
    assert.ok(
      later.some((u) => /\/assets\/GraphScreen-[\w-]+\.js$/.test(u)),
      "the screen's chunk loads on the first visit: " + later.join(", "),
    );
    assert.ok(later.some((u) => /\/assets\/elk-worker\.min-[\w-]+\.js$/.test(u)));
    for (const url of firstLoadRequests) assert.doesNotMatch(url, /GraphScreen|elk/, url);

    const main = firstLoadRequests.find((u) => /\/assets\/index-[\w-]+\.js$/.test(u));
    const code = await (await page.request.get(main)).text();
    assert.ok(code.length > 10000);
    for (const marker of [
      "react-flow__viewport",
      "org.eclipse.elk",
      "elk-worker",
      "image/svg+xml;charset=utf-8",
      "showSaveFilePicker",
    ]) {
      assert.ok(!code.includes(marker), `main chunk holds ${marker}`);
    }
  });

  test("lays the graph out in a worker, not on the page's thread", async () => {
    const elk = workers.find((w) => /\/assets\/elk-worker\.min-[\w-]+\.js$/.test(w.url()));
    assert.ok(elk, "a layout worker was started: " + workers.map((w) => w.url()).join(", "));
    assert.equal(await elk.evaluate(() => typeof self.onmessage), "function");
    assert.ok(!requests.some((u) => /elk\.bundled/.test(u)), "the main-thread engine was never fetched");
  });

  test("draws the PK flow with all 21 nodes, left to right, with the results column", async () => {
    await drawn(definition.nodes.length, definition.edges.length);
    await viewSettled();
    assert.equal(await nodes().count(), definition.nodes.length);
    assert.deepEqual((await idsOf(nodes())).sort(), definition.nodes.map((n) => n.id).sort());
    assert.equal(await edges().count(), definition.edges.length);
    assert.equal(await page.locator(".graph-node--matched, .graph-node--dimmed").count(), 0);

    const start = await nodeBox("start");
    const result = await nodeBox("result_display");
    const end = await nodeBox("end");
    for (const n of definition.nodes.filter((n) => !["result", "end"].includes(n.type))) {
      const b = await nodeBox(n.id);
      assert.ok(b.x >= start.x - 1 && b.x < result.x, `${n.id} lies between the start and the results column`);
    }
    assert.ok(end.x > result.x + result.width);
    // The first fit keeps the text legible: the chart is wider than the
    // canvas can show at that zoom, so it starts at the start node's side.
    const canvas = await canvasBox();
    assert.ok((await zoom()) >= LEGIBLE_ZOOM, `zoom ${await zoom()}`);
    assert.ok(Math.abs(start.x - canvas.x - canvas.width * FIT_SHARE) < 2, `start at ${start.x - canvas.x}`);
    assert.ok(start.y >= canvas.y && start.y + start.height <= canvas.y + canvas.height, "the start node is in view");
    assert.ok(end.x > canvas.x + canvas.width, "the end lies beyond the right edge");
    const decision = await nodeBox("decision_semantic");
    assert.ok(decision.width >= 292 * LEGIBLE_ZOOM - 1);
    await page.screenshot({ path: join(artifacts, "graph-first-fit.png") });
    // The end node is centred on the result node.
    assert.ok(Math.abs(end.y + end.height / 2 - (result.y + result.height / 2)) < 2);
    // An outlet names its branch in full in a tooltip.
    const outlet = page.locator('[data-id="decision_semantic"] .graph-outlet', { hasText: "非直出技能" });
    await outlet.hover();
    assert.equal(await page.getByRole("tooltip").first().textContent({ timeout: 5000 }), "非直出技能");
    await page.mouse.move(0, 0);

    assert.equal(await page.locator(".react-flow__attribution").count(), 0);
    assert.equal(await page.locator(".react-flow__controls-interactive").count(), 0);
  });

  test("fits the whole graph with its margin on 适合窗口, and the minimap moves the view", async () => {
    await page.getByRole("button", { name: "适合窗口" }).click();
    await viewSettled();
    const canvas = await canvasBox();
    const start = await nodeBox("start");
    const end = await nodeBox("end");
    // The graph is wider than the canvas's shape, so the margin shows at the
    // left and the right.
    for (const margin of [start.x - canvas.x, canvas.x + canvas.width - (end.x + end.width)]) {
      assert.ok(Math.abs(margin / canvas.width - FIT_SHARE) < 0.01, `margin ${margin} of ${canvas.width}`);
    }
    const whole = await zoom();
    assert.ok(whole < LEGIBLE_ZOOM, `the whole graph needs ${whole}`);

    // The minimap draws every node; a click on it centres the view there.
    const minimap = page.locator(".react-flow__minimap");
    assert.equal(await minimap.locator(".react-flow__minimap-node").count(), 21);
    const before = await page.evaluate(() => document.querySelector(".react-flow__viewport").style.transform);
    const map = await minimap.boundingBox();
    await page.mouse.click(map.x + map.width * 0.85, map.y + map.height / 2);
    await viewSettled();
    const after = await page.evaluate(() => document.querySelector(".react-flow__viewport").style.transform);
    assert.notEqual(after, before);
    assert.equal(await zoom(), whole, "a click moves the view without zooming");
    const endNow = await nodeBox("end");
    assert.ok(endNow.x < end.x, "the view moved towards the right end of the graph");
  });

  test("highlights the default walk with its trace and its final result", async () => {
    await highlight();
    await matchedDrawn(DEFAULT_EDGES.length);
    assert.deepEqual((await matchedNodeIds()).sort(), [...DEFAULT_PATH].sort());
    assert.deepEqual((await matchedEdgeIds()).sort(), [...DEFAULT_EDGES].sort());
    assert.equal(await page.locator(".graph-node--dimmed").count(), 21 - DEFAULT_PATH.length);
    assert.deepEqual(await traceSteps(), [
      `1${labelOf("decision_lock_domain")}`,
      `2${labelOf("decision_semantic")} → direct`,
    ]);
    const final = trace().getByLabel("最终结果");
    assert.equal(await final.locator(".graph-final__title").textContent(), "直出技能");
    assert.equal(await final.locator(".graph-final__content").innerText(), "PK=cbm_semantic\nNext=风格/NLP");
    // The reached result node shows the result itself.
    assert.match(await page.locator('[data-id="result_display"]').innerText(), /直出技能/);
    // The minimap colours the path.
    const fills = await page
      .locator(".react-flow__minimap-node")
      .evaluateAll((els) => els.map((e) => getComputedStyle(e).fill));
    assert.equal(fills.filter((f) => f === "rgb(239, 68, 68)").length, DEFAULT_PATH.length);
    // 聚焦路径 shows the path legibly from its start.
    await page.getByRole("button", { name: "聚焦路径" }).click();
    await viewSettled();
    assert.ok((await zoom()) >= LEGIBLE_ZOOM);
    const canvas = await canvasBox();
    const start = await nodeBox("start");
    assert.ok(start.x >= canvas.x && start.x < canvas.x + canvas.width / 2, "the path's start is in view");
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(artifacts, "graph-highlighted.png") });
  });

  test("clears the highlight and the trace when a form value changes", async () => {
    await panel().getByText("音乐开关").click();
    await page.locator(".graph-node--matched").first().waitFor({ state: "detached" });
    assert.equal(await trace().count(), 0);
    assert.equal(await page.locator(".graph-node--dimmed").count(), 0);
  });

  test("shows every step of the longest walk, in order", async () => {
    await freshVisit();
    for (const [label, option] of LONG_WALK_FORM) await choose(label, option);
    await highlight();
    await matchedDrawn(LONG_WALK_NODES - 1);
    const expected = LONG_WALK_STEPS.map(([id, key], i) => `${i + 1}${labelOf(id)}${key ? ` → ${key}` : ""}`);
    assert.deepEqual(await traceSteps(), expected);
    assert.equal((await matchedNodeIds()).length, LONG_WALK_NODES);
    assert.equal(await trace().locator(".graph-final__title").textContent(), "兜底闲聊");
  });

  // Every card of the path reads at full size, at least 100 px wide, and
  // every node lies inside the canvas.
  async function pathReadable(ids) {
    const canvas = await canvasBox();
    for (const id of ids) {
      const b = await nodeBox(id);
      if (!["start", "end"].includes(definition.nodes.find((n) => n.id === id).type)) {
        assert.ok(b.width >= 100, `${id} is ${b.width} px wide`);
      }
      assert.ok(b.x >= canvas.x && b.x + b.width <= canvas.x + canvas.width + 1, `${id} lies inside horizontally`);
      assert.ok(b.y >= canvas.y && b.y + b.height <= canvas.y + canvas.height + 1, `${id} lies inside vertically`);
    }
  }

  test("draws only the path, laid out on its own and fitted so it reads at full size", async () => {
    await freshVisit();
    await page.getByRole("button", { name: "只显示路径" }).click();
    await drawn(DEFAULT_PATH.length, DEFAULT_EDGES.length);
    assert.deepEqual((await idsOf(nodes())).sort(), [...DEFAULT_PATH].sort());
    assert.deepEqual((await idsOf(edges())).sort(), [...DEFAULT_EDGES].sort());
    assert.equal(await page.locator(".graph-node--dimmed").count(), 0);
    await viewSettled();
    await pathReadable(DEFAULT_PATH);
    // Compact: next to each other in walk order, not at their places in the
    // whole graph.
    const boxes = await Promise.all(DEFAULT_PATH.map(nodeBox));
    for (let i = 1; i < boxes.length; i++) {
      const gap = boxes[i].x - (boxes[i - 1].x + boxes[i - 1].width);
      assert.ok(gap > 0 && gap < 120, `gap ${gap} before ${DEFAULT_PATH[i]}`);
    }

    // Panned away and fitted again with the fit button.
    await page.mouse.move(700, 500);
    await page.mouse.wheel(0, 600);
    await viewSettled();
    await page.getByRole("button", { name: "适合窗口" }).click();
    await viewSettled();
    await pathReadable(DEFAULT_PATH);
    await page.screenshot({ path: join(artifacts, "graph-path-only.png") });

    await page.getByRole("button", { name: "重置" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 21);
    assert.equal(await trace().count(), 0);
    await viewSettled();
    assert.ok((await zoom()) >= LEGIBLE_ZOOM, "back in the full view, the graph is shown legibly again");
  });

  test("lays the longest walk out in rows that still read at full size", async () => {
    await freshVisit();
    for (const [label, option] of LONG_WALK_FORM) await choose(label, option);
    await page.getByRole("button", { name: "只显示路径" }).click();
    await page.waitForFunction((n) => document.querySelectorAll(".react-flow__node").length === n, LONG_WALK_NODES);
    await viewSettled();
    await pathReadable(await idsOf(nodes()));
    await page.screenshot({ path: join(artifacts, "graph-path-only-long.png") });
  });

  // Reads an exported file as an SVG document, in a blank page of its own:
  // the graph page's content policy would report the file's style attributes.
  const inspect = async (text) => {
    const blank = await browser.context.newPage();
    try {
      return await blank.evaluate((svg) => {
        const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
        const root = doc.documentElement;
        const fo = root.firstElementChild;
        return {
          broken: doc.getElementsByTagName("parsererror").length > 0,
          root: root.localName,
          width: root.getAttribute("width"),
          viewBox: root.getAttribute("viewBox"),
          child: fo?.localName,
          foWidth: fo?.getAttribute("width"),
          external: fo?.getAttribute("externalResourcesRequired"),
        };
      }, text);
    } finally {
      await blank.close();
    }
  };

  async function checkExport(text) {
    assert.ok(text.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg'), text.slice(0, 80));
    const doc = await inspect(text);
    const canvas = await page.locator(".graph-canvas .react-flow").boundingBox();
    assert.deepEqual(doc, {
      broken: false,
      root: "svg",
      width: String(Math.round(canvas.width)),
      viewBox: `0 0 ${Math.round(canvas.width)} ${Math.round(canvas.height)}`,
      child: "foreignObject",
      foWidth: "100%",
      external: "true",
    });
    assert.ok(text.includes("@font-face"), "the page's fonts are embedded");
    assert.match(text, /@font-face \{[^}]*url\("data:font\/woff2;base64,[A-Za-z0-9+/]{1000}/);
    assert.ok(text.includes("rgb(247, 245, 241)"), "the canvas background");
    assert.ok(text.includes(labelOf("decision_lock_domain")));
  }

  test("exports the drawing as a download in browser mode", async () => {
    await page.evaluate(() => delete window.showSaveFilePicker);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "导出" }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^decision-graph-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.svg$/);
    await checkExport(readFileSync(await download.path(), "utf8"));
    await toast("当前为浏览器导出，已使用默认下载目录").waitFor();
  });

  test("exports through the browser's save picker when it has one, quietly when cancelled", async () => {
    await page.evaluate(() => {
      window.__picked = null;
      window.showSaveFilePicker = async (options) => ({
        createWritable: async () => {
          const parts = [];
          return {
            write: async (blob) => parts.push(await blob.text()),
            close: async () => (window.__picked = { options, text: parts.join("") }),
          };
        },
      });
    });
    await page.getByRole("button", { name: "导出" }).click();
    await page.waitForFunction(() => window.__picked !== null, null, { timeout: 20000 });
    const picked = await page.evaluate(() => window.__picked);
    assert.match(picked.options.suggestedName, /^decision-graph-[\d-]+\.svg$/);
    assert.deepEqual(picked.options.types, [{ description: "SVG Image", accept: { "image/svg+xml": [".svg"] } }]);
    await checkExport(picked.text);
    await toast("导出成功").waitFor();

    await page.evaluate(() => {
      window.__asked = false;
      window.showSaveFilePicker = async () => {
        window.__asked = true;
        throw new DOMException("The user aborted a request.", "AbortError");
      };
    });
    const toastsBefore = await page.locator(".tv-toast").count();
    await page.getByRole("button", { name: "导出" }).click();
    await page.waitForFunction(() => window.__asked, null, { timeout: 20000 });
    await page.waitForTimeout(300);
    assert.equal(await page.locator(".tv-toast__message", { hasText: "导出失败" }).count(), 0);
    assert.ok((await page.locator(".tv-toast").count()) <= toastsBefore);
  });

  test("runs without a request refused by the content policy or a page error", async () => {
    const violations = await page.evaluate(() => window.__policyViolations);
    assert.deepEqual(violations, []);
    assert.deepEqual(
      consoleLines.filter((l) => /Content Security Policy|Refused to/i.test(l)),
      [],
    );
    assert.deepEqual(pageErrors, []);
  });
});
