// Load runs end to end, through the program's bridge: 500 connections
// against a loopback stand-in of the service that checks every signature
// and answers after scripted delays; a second stand-in that refuses one
// connection in ten; and a run of 2,000 connections during which the rest
// of the program must keep answering its bridge calls (the times are
// reported, not asserted: speed is the benchmarks' business).
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { makeHome, startApp } from "../lib/app.js";
import { launchBrowser, openWorkbench } from "../lib/browser.js";
import { openBridge } from "../lib/bridge_client.js";
import { startLoadServer } from "../lib/load_ws_server.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const serverMain = new URL("../lib/load_server_main.js", import.meta.url).pathname;
const CREDS = { apiKey: "load-key-0001", apiSecret: "load-secret-0001" };
const FIRST_DELAY_MS = 40;
const LAST_DELAY_MS = 120;

const SERVICE = { ...CREDS, firstReplyMs: FIRST_DELAY_MS, lastReplyMs: LAST_DELAY_MS };

// The request every run sends: a fresh {{$uuid}} per connection, so the
// server can tell that each connection resolved its own.
const CONFIG = { headers: { app_id: "load-app", uid: "{{$uuid}}" }, parameters: { nlp: { new_session: true } } };
const CHECKS = {
  end: { path: "header.status", op: "eq", value: 2 },
  expect: [{ kind: "frame", path: "header.code", op: "eq", value: 0, scope: "every" }, { kind: "noError" }],
  timeoutMs: 15000,
};

async function finished(bridge, runId, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const done = bridge.events.find((e) => e.event === "load:finished" && e.data?.runId === runId);
    if (done) return done.data.summary;
    if (Date.now() > deadline) throw new Error(`load run ${runId} did not finish within ${limitMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the stand-in did not start")), 10000);
    createInterface({ input: stream }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
  });
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

describe("load runs", () => {
  let home;
  let app;
  let bridge;
  let browser;
  const servers = [];
  const children = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    home = makeHome();
    app = await startApp({ home: home.dir });
    bridge = openBridge(app);
    await bridge.opened;
  });

  after(async () => {
    bridge?.close();
    await browser?.close();
    for (const s of servers) s.close();
    for (const c of children) c.kill();
    app?.proc.kill("SIGTERM");
    await app?.exited;
    home?.remove();
  });

  test("500 connections: every signature checked, counts exact, percentiles bracket the scripted delays", async () => {
    const server = await startLoadServer(SERVICE);
    servers.push(server);
    const options = { connections: 500, rampUpSeconds: 1, iterations: 2, ...CHECKS };
    const started = await bridge.call("StartLoadRun", [server.url, CONFIG, { appID: "load-app", ...CREDS }, options]);
    assert.equal(started.error, undefined, JSON.stringify(started.error));
    const summary = await finished(bridge, started.result, 120000);

    assert.equal(summary.state, "finished");
    assert.equal(summary.requests, 1000);
    assert.equal(summary.outcomes.passed, 1000, JSON.stringify(summary));
    assert.equal(summary.errors, 0);
    assert.deepEqual(server.stats.badSignatures, []);
    assert.equal(server.stats.frames.length, 1000);
    const uids = new Set(server.stats.frames.map((f) => JSON.parse(f).header.uid));
    assert.equal(uids.size, 1000, "a fresh {{$uuid}} per connection");

    assert.equal(summary.firstReplyMs.count, 1000);
    // Node's timers run off a clock read once per turn of its loop, so a
    // reply may leave up to a millisecond before its delay has passed.
    assert.ok(summary.firstReplyMs.min >= FIRST_DELAY_MS - 1, JSON.stringify(summary.firstReplyMs));
    assert.ok(summary.lastReplyMs.min >= LAST_DELAY_MS - 1, JSON.stringify(summary.lastReplyMs));
    assert.ok(summary.firstReplyMs.p50 < summary.lastReplyMs.p50);
    assert.ok(summary.firstReplyMs.p99 <= summary.firstReplyMs.max);
    assert.equal(summary.frames, 2000);

    const progress = bridge.events.filter((e) => e.event === "load:progress" && e.data?.runId === started.result);
    assert.ok(progress.length >= 1, "progress once a second");
    const last = progress.at(-1).data;
    for (const key of ["elapsedMs", "open", "requests", "rps", "errors"]) assert.equal(typeof last[key], "number");

    const kept = (await bridge.call("GetLoadRun", [started.result])).result;
    assert.equal(kept.state, "finished");
    assert.equal(kept.summary.requests, 1000);
    assert.ok(!JSON.stringify(kept).includes(CREDS.apiSecret), "the secret is never kept");
    const listed = (await bridge.call("ListLoadRuns")).result;
    assert.equal(listed[0].id, started.result);
  });

  test("a server refusing one connection in ten shows as 10 % refused with its status", async () => {
    const server = await startLoadServer({ ...SERVICE, refuseEvery: 10, refuseStatus: 429 });
    servers.push(server);
    const options = { connections: 200, iterations: 1, ...CHECKS };
    const started = await bridge.call("StartLoadRun", [server.url, CONFIG, { appID: "load-app", ...CREDS }, options]);
    assert.equal(started.error, undefined, JSON.stringify(started.error));
    const summary = await finished(bridge, started.result, 60000);

    assert.equal(summary.requests, 200);
    assert.equal(summary.outcomes.handshakeRefused, 20);
    assert.equal(summary.outcomes.passed, 180);
    assert.deepEqual(summary.refusedStatus, { 429: 20 });
  });

  test("the 压测 panel of a saved request: the question before a large run, the live run and its summary", async () => {
    const server = await startLoadServer(SERVICE);
    servers.push(server);
    const request = {
      id: "load-request",
      name: "问候压测",
      type: "request",
      request: {
        path: server.url,
        config: CONFIG,
        systemConfig: { appID: "load-app", ...CREDS },
        ...CHECKS,
      },
      createdAt: 1,
      updatedAt: 1,
    };
    const saved = await bridge.call("SaveCollections", [[{ ...request }]]);
    assert.equal(saved.error, undefined, JSON.stringify(saved.error));

    const pageErrors = [];
    browser = await launchBrowser();
    const page = await openWorkbench(browser, app.url, pageErrors);
    await page.getByRole("button", { name: "问候压测 操作" }).click();
    await page.getByRole("menuitem", { name: "压测" }).click();
    const dialog = page.getByRole("dialog", { name: "压测" });
    await dialog.getByRole("textbox", { name: "连接数" }).fill("150");
    await dialog.getByRole("textbox", { name: "每个连接的迭代次数" }).fill("2");
    await dialog.getByRole("button", { name: "开始压测" }).click();

    const question = page
      .getByRole("alertdialog", { name: "确认开始压测" })
      .or(page.getByRole("dialog", { name: "确认开始压测" }));
    const asked = await question.textContent();
    assert.match(asked, new RegExp(`127\\.0\\.0\\.1:${server.port}`));
    assert.match(asked, /150 个并发连接/);
    assert.match(asked, /共 300 个请求/);
    await question.getByRole("button", { name: "开始压测" }).click();

    await dialog.getByText("已完成").waitFor({ timeout: 60000 });
    const outcomes = dialog.getByRole("table", { name: "结果" });
    assert.match(await outcomes.getByRole("row", { name: /通过/ }).textContent(), /通过\s*300\s*100(\.0)?\s*%/);
    assert.equal(server.stats.frames.length, 300);
    assert.deepEqual(server.stats.badSignatures, []);
    await page.screenshot({ path: artifacts + "load-summary.png" });
    assert.deepEqual(pageErrors, []);
  });

  // Times a round of cheap bridge calls, one every 50 ms, until `until` says stop.
  async function timeBridgeCalls(methods, until) {
    const times = [];
    for (let i = 0; !until(i); i++) {
      const [method, args] = methods[i % methods.length];
      const t0 = performance.now();
      const reply = await bridge.call(method, args);
      times.push(performance.now() - t0);
      assert.equal(reply.error, undefined, `${method}: ${JSON.stringify(reply.error)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    const sorted = times.sort((a, b) => a - b);
    return {
      calls: sorted.length,
      medianMs: percentile(sorted, 50),
      p95Ms: percentile(sorted, 95),
      worstMs: sorted.at(-1),
      under50Ms: sorted.filter((t) => t < 50).length / sorted.length,
    };
  }

  test("2,000 connections: the bridge keeps answering while the run is under way", async () => {
    // The stand-in runs in a process of its own, so that serving 2,000
    // connections does not slow this process's bridge client.
    const server = spawn(process.execPath, [serverMain, JSON.stringify({ ...SERVICE, lifetimeMs: 120000 })], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    children.push(server);
    const { url } = JSON.parse(await firstLine(server.stdout));
    const quiet = [["GetAppVersion"], ["LoadCollections"], ["ListLoadRuns"]];
    // The harness alone first: the same calls with no run under way.
    const idle = await timeBridgeCalls(quiet, (i) => i >= 30);

    // Every connection kept open for the whole run, each sending a request
    // every half second or so.
    const options = {
      connections: 2000,
      rampUpSeconds: 2,
      durationSeconds: 8,
      pauseMs: 400,
      reuseConnection: true,
      ...CHECKS,
    };
    const started = await bridge.call("StartLoadRun", [url, CONFIG, { appID: "load-app", ...CREDS }, options]);
    assert.equal(started.error, undefined, JSON.stringify(started.error));
    const isOver = () => bridge.events.some((e) => e.event === "load:finished" && e.data?.runId === started.result);
    const busy = await timeBridgeCalls([...quiet, ["GetLoadRun", [started.result]]], isOver);
    const summary = await finished(bridge, started.result, 60000);

    assert.equal(summary.state, "finished");
    assert.ok(summary.peakOpen >= 1900, `peak open ${summary.peakOpen}`);
    assert.ok(summary.outcomes.passed > 2000, JSON.stringify(summary.outcomes));
    const report = { idle, busy, peakOpen: summary.peakOpen, requests: summary.requests, rps: summary.rps };
    writeFileSync(artifacts + "load_bridge_times.json", JSON.stringify(report, null, 2));
    console.log("bridge calls, idle and during 2,000 connections:", JSON.stringify(report));
  });
});
