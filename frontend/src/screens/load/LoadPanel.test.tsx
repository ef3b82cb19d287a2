import { act, screen, waitFor, within } from "@testing-library/react";
import type userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS } from "../../bridge";
import { useEnvironmentsStore } from "../../stores/environments";
import { useLibraryStore } from "../../stores/library";
import { useLoadStore } from "../../stores/load";
import { startPageStores, stopPageStores } from "../../stores/pageStores";
import { useRunnerStore } from "../../stores/runner";
import { useWorkbenchStore } from "../../stores/workbench";
import { builtInDefaultRequest } from "../../stores/workbenchDefaults";
import { installFakeBridge } from "../../test/fakeBridge";
import { renderInPage } from "../../test/renderInPage";
import type { EnvironmentList } from "../../types/environment";
import type { LoadProgress, LoadRunListItem, LoadRunRecord, LoadSummary, Percentiles } from "../../types/load";
import type { CollectionNode } from "../../types/request";
import { WorkbenchScreen } from "../workbench/WorkbenchScreen";

// The chart library draws on a canvas, which jsdom has not: its constructor
// is the one thing replaced, and the tests read what the charts were given.
const { plots } = vi.hoisted(() => ({
  plots: [] as { options: { series: { label?: string }[] }; data: unknown[][] }[],
}));
vi.mock("uplot", () => ({
  default: class {
    options: { series: { label?: string }[] };
    data: unknown[][];
    constructor(options: { series: { label?: string }[] }, data: unknown[][]) {
      this.options = options;
      this.data = data;
      plots.push(this);
    }
    setData(data: unknown[][]) {
      this.data = data;
    }
    setSize() {}
    destroy() {}
  },
}));

// The newest chart of each kind, as the run view draws two.
const chart = (firstLine: string) => [...plots].reverse().find((p) => p.options.series[1]?.label === firstLine)!;

const ENVIRONMENTS: EnvironmentList = {
  active: "dev",
  environments: [
    { id: "global", name: "全局", variables: [] },
    {
      id: "dev",
      name: "开发",
      variables: [
        { name: "host", value: "10.1.2.3:9000", enabled: true, kind: "text" },
        { name: "secret", value: "dev-secret-1", enabled: true, kind: "secret" },
      ],
    },
    { id: "prod", name: "生产", variables: [] },
  ],
};

const saved: CollectionNode = {
  id: "req-1",
  name: "问候",
  type: "request",
  request: {
    path: "wss://{{host}}/v2/ws",
    config: { headers: { uid: "u" }, parameters: {}, payload: {} },
    systemConfig: { appID: "a", apiKey: "k", apiSecret: "{{secret}}" },
    environment: "prod",
    expect: [{ kind: "frame", path: "header.code", op: "eq", value: 0, scope: "every" }],
    end: { path: "header.status", op: "eq", value: 2 },
    timeoutMs: 1500,
  },
};
const tree: CollectionNode[] = [{ id: "personal-root", name: "Personal", type: "folder", children: [saved] }];

const NOTHING: Percentiles = {
  count: 0,
  min: null,
  mean: null,
  p50: null,
  p90: null,
  p95: null,
  p99: null,
  p999: null,
  max: null,
};
const measured = (base: number): Percentiles => ({
  count: 8,
  min: base,
  mean: base * 2,
  p50: base * 2,
  p90: base * 3,
  p95: base * 4,
  p99: base * 5,
  p999: base * 6,
  max: base * 7,
});

function summary(part: Partial<LoadSummary> = {}): LoadSummary {
  return {
    state: "finished",
    elapsedMs: 4000,
    requests: 8,
    errors: 2,
    rps: 2,
    outcomes: { passed: 6, expectationFailed: 0, handshakeRefused: 2, timeout: 0, closedEarly: 0, connectionError: 0 },
    refusedStatus: { "401": 2 },
    handshakeMs: NOTHING,
    firstReplyMs: measured(10),
    lastReplyMs: measured(100),
    peakOpen: 200,
    frames: 24,
    bytes: 4096,
    stoppedRequests: 0,
    errorSamples: [{ text: "unexpected status: 401", count: 2 }],
    ...part,
  };
}

function progress(second: number, part: Partial<LoadProgress> = {}): LoadProgress {
  return {
    runId: "load_1",
    elapsedMs: second * 1000,
    open: 200,
    requests: second * 40,
    rps: 40,
    errors: 0,
    firstReplyMs: { p50: 12, p95: 20, p99: 31 },
    lastReplyMs: { p50: 120, p95: 200, p99: 310 },
    ...part,
  };
}

// Every file the page hands to the browser, by name.
function captureDownloads() {
  const files = new Map<string, Blob>();
  let last: Blob | null = null;
  Object.assign(URL, {
    createObjectURL: vi.fn((blob: Blob) => {
      last = blob;
      return "blob:x";
    }),
    revokeObjectURL: vi.fn(),
  });
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    if (last) files.set(this.download, last);
  });
  const text = (name: string) =>
    new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as string);
      reader.readAsText(files.get(name)!);
    });
  return { names: () => [...files.keys()], text };
}

async function fill(user: ReturnType<typeof userEvent.setup>, field: HTMLElement, text: string) {
  await user.clear(field);
  if (text) await user.type(field, text);
}

function renderScreen() {
  startPageStores();
  return renderInPage(<WorkbenchScreen />);
}

const panel = () => screen.findByRole("dialog", { name: "压测" });

beforeEach(() => {
  plots.length = 0;
  useWorkbenchStore.getState().reset();
  useLibraryStore.getState().reset();
  useRunnerStore.getState().reset();
  useEnvironmentsStore.getState().reset();
  useLoadStore.getState().reset();
  Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => stopPageStores());

describe("a load run of the workbench's request", () => {
  it("checks the settings, confirms a large run by host and total, draws it live, stops it and sums it up", async () => {
    const app = {
      GetDefaultRequestConfig: async () => builtInDefaultRequest(),
      LoadCollections: async () => [],
      ListEnvironments: async () => ENVIRONMENTS,
      ResolveRequest: vi.fn(async (url: unknown, config: unknown, credentials: unknown) => ({
        url: String(url).replace("{{host}}", "10.1.2.3:9000"),
        config,
        credentials,
        used: ["host"],
        missing: [],
      })),
      StartLoadRun: vi.fn(async () => "load_1"),
      StopLoadRun: vi.fn(async () => null),
      GetLoadRun: async () => null,
      ListLoadRuns: async () => [],
    };
    const fake = installFakeBridge(app);
    const downloads = captureDownloads();
    const user = renderScreen();
    act(() => {
      useWorkbenchStore.getState().setCurrentPath("ws://{{host}}/v2/ws");
      useWorkbenchStore.getState().updateSystemConfig({ appID: "a", apiKey: "k", apiSecret: "s" });
    });
    await user.click(screen.getByRole("tab", { name: "断言" }));
    await user.click(screen.getByRole("button", { name: "压测" }));
    const dialog = await panel();
    expect(await within(dialog).findByText("环境: 开发")).toBeTruthy();
    expect(within(dialog).getByRole("checkbox", { name: "每次迭代新建连接" }).getAttribute("aria-checked")).toBe(
      "true",
    );

    await fill(user, within(dialog).getByRole("textbox", { name: "连接数" }), "0");
    await user.click(within(dialog).getByRole("button", { name: "开始压测" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("连接数须在 1 到 5000 之间");

    await fill(user, within(dialog).getByRole("textbox", { name: "连接数" }), "200");
    await fill(user, within(dialog).getByRole("textbox", { name: "每个连接的迭代次数" }), "3");
    await user.click(within(dialog).getByRole("button", { name: "开始压测" }));
    const question = await screen.findByRole("dialog", { name: "确认开始压测" });
    expect(question.textContent).toContain("将向 10.1.2.3:9000 发起 200 个并发连接，共 600 个请求");
    expect(app.StartLoadRun).not.toHaveBeenCalled();
    await user.click(within(question).getByRole("button", { name: "开始压测" }));

    await waitFor(() => expect(app.StartLoadRun).toHaveBeenCalledTimes(1));
    const workbench = useWorkbenchStore.getState();
    expect(app.StartLoadRun).toHaveBeenCalledWith(
      "ws://{{host}}/v2/ws",
      workbench.requestConfig,
      workbench.systemConfig,
      {
        connections: 200,
        iterations: 3,
        rampUpSeconds: 0,
        pauseMs: 0,
        reuseConnection: false,
        name: "未命名请求",
      },
    );
    expect(await within(dialog).findByText("运行中")).toBeTruthy();

    act(() => fake.emit(EVENTS.loadProgress, progress(1, { errors: 1, rps: 40 })));
    act(() =>
      fake.emit(
        EVENTS.loadProgress,
        progress(2, { errors: 4, rps: 45, firstReplyMs: { p50: null, p95: null, p99: null } }),
      ),
    );
    act(() => fake.emit(EVENTS.loadProgress, { ...progress(3), runId: "load_other" }));
    expect(chart("每秒请求").data).toEqual([
      [1, 2],
      [40, 45],
      [1, 3],
      [200, 200],
    ]);
    // Open connections have a scale of their own; the other lines keep the
    // default one, which the left axis shows.
    expect(chart("每秒请求").options.series.map((line) => (line as { scale?: string }).scale)).toEqual([
      undefined,
      undefined,
      undefined,
      "connections",
    ]);
    expect(chart("每秒请求").options.series.some((line) => "scale" in line && line.scale === undefined)).toBe(false);
    expect(chart("首个回复 p50").data.slice(0, 2)).toEqual([
      [1, 2],
      [12, null],
    ]);
    const live = within(dialog).getByLabelText("实时数据");
    expect(within(live).getByText("已完成请求").nextSibling?.textContent).toBe("80");
    expect(within(live).getByText("错误").nextSibling?.textContent).toBe("4");

    await user.click(within(dialog).getByRole("button", { name: "停止" }));
    expect(app.StopLoadRun).toHaveBeenCalledWith("load_1");

    act(() =>
      fake.emit(EVENTS.loadFinished, { runId: "load_1", summary: summary({ state: "stopped", stoppedRequests: 3 }) }),
    );
    expect(await within(dialog).findByText("已停止")).toBeTruthy();
    expect(within(dialog).queryByRole("button", { name: "停止" })).toBeNull();
    const outcomes = within(dialog).getByRole("table", { name: "结果" });
    const outcomeRow = (label: string) =>
      within(outcomes).getByRole("rowheader", { name: label }).closest("tr")!.textContent;
    expect(outcomeRow("通过")).toBe("通过675.0%");
    expect(outcomeRow("握手被拒")).toBe("握手被拒225.0%");
    expect(outcomeRow("连接错误")).toBe("连接错误00.0%");
    const percentiles = within(dialog).getByRole("table", { name: "耗时分位" });
    expect(within(percentiles).getByRole("rowheader", { name: "握手" }).closest("tr")!.textContent).toBe(
      "握手0" + "—".repeat(8),
    );
    expect(within(dialog).getByRole("table", { name: "握手被拒的状态码" }).textContent).toContain("4012");
    expect(within(dialog).getByText("unexpected status: 401")).toBeTruthy();
    expect(within(dialog).getByText("停止时中断")).toBeTruthy();

    await user.click(within(dialog).getByRole("button", { name: "导出 CSV" }));
    await user.click(within(dialog).getByRole("button", { name: "导出 JSON" }));
    expect(downloads.names()).toEqual(["load_未命名请求_load_1.csv", "load_未命名请求_load_1.json"]);
    expect((await downloads.text("load_未命名请求_load_1.csv")).split("\n").slice(0, 3)).toEqual([
      "percentiles",
      "metric,label,count,min,mean,p50,p90,p95,p99,p999,max",
      "handshakeMs,握手,0,,,,,,,,",
    ]);
    const exported = JSON.parse(await downloads.text("load_未命名请求_load_1.json"));
    expect(exported).toMatchObject({ id: "load_1", host: "10.1.2.3:9000", environmentName: "开发", state: "stopped" });
    expect(exported.summary.stoppedRequests).toBe(3);
  }, 60000);
});

describe("a load run of a saved request", () => {
  it("brings the request's own checks, runs a small run without asking, and exports it for Artillery", async () => {
    const app = {
      GetDefaultRequestConfig: async () => builtInDefaultRequest(),
      LoadCollections: async () => tree,
      ListEnvironments: async () => ENVIRONMENTS,
      StartLoadRun: vi.fn(async () => "load_2"),
      GetLoadRun: async () => null,
      ListLoadRuns: async () => [],
      ExportArtilleryScenario: vi.fn(async () => ({
        "scenario.yml": "# 运行前设置这些环境变量:\n#   TORVANE_VAR_secret\nconfig:\n  target: https://10.1.2.3:9000\n",
        "processor.js": "module.exports = {};\n",
      })),
    };
    installFakeBridge(app);
    const downloads = captureDownloads();
    const user = renderScreen();
    await user.click(await screen.findByRole("button", { name: "问候 操作" }));
    await user.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "压测" }));
    const dialog = await panel();
    expect(within(dialog).getByText("问候")).toBeTruthy();
    expect(await within(dialog).findByText("该请求保存于环境「生产」，当前为「开发」")).toBeTruthy();
    expect(within(dialog).getByRole("textbox", { name: "请求超时（毫秒）" })).toHaveProperty("value", "1500");
    expect(within(dialog).getByRole("textbox", { name: "结束条件键路径" })).toHaveProperty("value", "header.status");
    expect(within(dialog).getByText("沿用请求的 1 条断言")).toBeTruthy();

    await user.click(within(dialog).getByRole("switch", { name: "按持续时间运行" }));
    await fill(user, within(dialog).getByRole("textbox", { name: "持续时间（秒）" }), "30");
    await user.click(within(dialog).getByRole("checkbox", { name: "每次迭代新建连接" }));
    const request = saved.request!;
    const options = {
      connections: 10,
      durationSeconds: 30,
      rampUpSeconds: 0,
      pauseMs: 0,
      reuseConnection: true,
      timeoutMs: 1500,
      end: request.end,
      expect: request.expect,
      name: "问候",
    };

    await user.click(within(dialog).getByRole("button", { name: "导出为 Artillery 场景" }));
    const notice = await within(dialog).findByRole("status", { name: "Artillery 场景说明" });
    expect(app.ExportArtilleryScenario).toHaveBeenCalledWith(
      request.path,
      request.config,
      request.systemConfig,
      options,
    );
    expect(downloads.names()).toEqual(["scenario.yml", "processor.js"]);
    expect(await downloads.text("processor.js")).toBe("module.exports = {};\n");
    expect(notice.textContent).toContain("npx artillery run scenario.yml");
    expect(notice.textContent).toContain("TORVANE_VAR_secret");

    await user.click(within(dialog).getByRole("button", { name: "开始压测" }));
    await waitFor(() => expect(app.StartLoadRun).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("dialog", { name: "确认开始压测" })).toBeNull();
    expect(app.StartLoadRun).toHaveBeenCalledWith(request.path, request.config, request.systemConfig, options);
  }, 60000);
});

describe("the kept runs", () => {
  const keptSummary = (p95: number, rps: number) => summary({ rps, lastReplyMs: { ...measured(100), p95 } });
  const kept: LoadRunListItem[] = [
    {
      id: "load_b",
      name: "问候",
      host: "10.1.2.3:9000",
      environmentName: "开发",
      startedAt: "2026-12-16T03:00:00Z",
      finishedAt: "2026-12-16T03:01:00Z",
      state: "finished",
      connections: 50,
      summary: keptSummary(380, 12),
    },
    {
      id: "load_a",
      name: "问候",
      host: "10.1.2.3:9000",
      environmentName: "开发",
      startedAt: "2026-12-16T02:00:00Z",
      finishedAt: "2026-12-16T02:01:00Z",
      state: "finished",
      connections: 50,
      summary: keptSummary(400, 10),
    },
  ];

  it("compares two runs' percentiles side by side and opens one with its timeline", async () => {
    const record: LoadRunRecord = {
      ...kept[1],
      url: "wss://{{host}}/v2/ws",
      environment: "dev",
      options: { connections: 50, iterations: 2 },
      timeline: [progress(1, { runId: "load_a", errors: 2 }), progress(2, { runId: "load_a", errors: 2 })],
    };
    const app = {
      GetDefaultRequestConfig: async () => builtInDefaultRequest(),
      LoadCollections: async () => [],
      ListLoadRuns: async () => kept,
      GetLoadRun: vi.fn(async () => record),
    };
    installFakeBridge(app);
    const user = renderScreen();
    await user.click(screen.getByRole("tab", { name: "断言" }));
    await user.click(screen.getByRole("button", { name: "压测" }));
    const dialog = await panel();
    await user.click(within(dialog).getByRole("tab", { name: "记录" }));
    const compared = await within(dialog).findByRole("table", { name: "对比" });
    const row = (label: string) => within(compared).getByRole("rowheader", { name: label }).closest("tr")!;
    expect([...row("最后回复 p95 (ms)").cells].map((c) => c.textContent)).toEqual([
      "最后回复 p95 (ms)",
      "400",
      "380",
      "-20 (-5.0%)",
    ]);
    expect(row("每秒请求").cells[3].className).toContain("load-compare__better");

    // The rows are newest first: the second is run A.
    await user.click(within(dialog).getAllByRole("button", { name: /^查看 问候 · / })[1]);
    expect(app.GetLoadRun).toHaveBeenCalledWith("load_a");
    expect(await within(dialog).findByText("已完成")).toBeTruthy();
    expect(chart("每秒请求").data).toEqual([
      [1, 2],
      [40, 40],
      [2, 0],
      [200, 200],
    ]);
  }, 60000);
});
