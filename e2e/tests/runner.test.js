// Checks on replies and the folder runner, end to end: a folder of five
// saved requests against a loopback WebSocket server that checks every
// connection's signature and is scripted to pass three, fail one on a value
// and never end one. The page runs it under the active environment and shows
// the results; the JUnit export is well-formed with the right counts and
// messages; and the same folder exported to a file runs from the command
// line with the same outcome, exit code and reports, and stops on Ctrl-C.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binary, makeHome, startApp } from "../lib/app.js";
import { launchBrowser, openWorkbench } from "../lib/browser.js";
import { openBridge } from "../lib/bridge_client.js";
import { startSignedServer } from "../lib/signed_ws_server.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const CREDS = { apiKey: "run-key-0001", apiSecret: "run-secret-0001" };

// Scripted by the request's "case" header.
function answer(frame, socket) {
  const which = frame.header?.case;
  if (which === "pass") {
    socket.send(JSON.stringify({ header: { code: 0, status: 1, sid: frame.header.uid } }));
    setTimeout(() => socket.send(JSON.stringify({ header: { code: 0, status: 2 }, payload: { text: "你好" } })), 20);
  } else if (which === "fail") {
    socket.send(JSON.stringify({ header: { code: 10163, status: 2, message: "invalid" } }));
  }
  // "silent": never a word, so only the request's time limit ends it.
}

function savedRequest(id, name, which, extra = {}) {
  return {
    id,
    name,
    type: "request",
    request: {
      path: "ws://{{host}}/v2.1/nevo/ws",
      config: { headers: { case: which, uid: "{{$uuid}}" }, parameters: { nlp: { new_session: true } }, payload: {} },
      systemConfig: { appID: "run-app", apiKey: "{{key}}", apiSecret: "{{secret}}" },
      expect: [
        { kind: "frame", path: "header.code", op: "eq", value: 0, scope: "every" },
        { kind: "frame", path: "header.status", op: "eq", value: 2, scope: "last" },
        { kind: "noError" },
      ],
      end: { path: "header.status", op: "eq", value: 2 },
      ...extra,
    },
    createdAt: 1,
    updatedAt: 1,
  };
}

const SMOKE = {
  id: "smoke-folder",
  name: "冒烟",
  type: "folder",
  createdAt: 1,
  updatedAt: 1,
  children: [
    savedRequest("r1", "问候", "pass"),
    savedRequest("r2", "查询", "pass"),
    savedRequest("r3", "错码", "fail"),
    savedRequest("r4", "无声", "silent", { timeoutMs: 1500 }),
    savedRequest("r5", "天气", "pass"),
  ],
};

function checkJUnit(xml, { failureMessage }) {
  // Well-formed XML, by a real parser (Debian's Python and its ElementTree).
  const counts = execFileSync(
    "/usr/bin/python3",
    [
      "-c",
      "import sys, json, xml.etree.ElementTree as ET\n" +
        "root = ET.fromstring(sys.stdin.buffer.read())\n" +
        "suite = root.find('testsuite')\n" +
        "cases = suite.findall('testcase')\n" +
        "print(json.dumps({'tag': root.tag, 'tests': suite.get('tests'), 'failures': suite.get('failures'),\n" +
        "  'errors': suite.get('errors'), 'cases': len(cases),\n" +
        "  'failure': [c.find('failure').get('message') for c in cases if c.find('failure') is not None],\n" +
        "  'error': [c.find('error').get('message') for c in cases if c.find('error') is not None]}))",
    ],
    { input: xml, encoding: "utf8" },
  );
  const parsed = JSON.parse(counts);
  assert.equal(parsed.tag, "testsuites");
  assert.equal(parsed.tests, "5");
  assert.equal(parsed.failures, "1");
  assert.equal(parsed.errors, "1");
  assert.equal(parsed.cases, 5);
  assert.deepEqual(parsed.failure, [failureMessage]);
  assert.deepEqual(parsed.error, ["超时: 1500 ms 内未结束"]);
}

const FAILURE = "header.code == 0 (每一帧): 实际 10163";

function runCli(args, { env = {}, home, signalAfterLine } = {}) {
  return new Promise((resolve) => {
    const child = spawn(binary, ["run", ...args], {
      env: { ...process.env, HOME: home, DISPLAY: "", WAYLAND_DISPLAY: "", ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    let signalled = false;
    child.stdout.on("data", (d) => {
      stdout += d;
      if (signalAfterLine && !signalled && signalAfterLine.test(stdout)) {
        signalled = true;
        child.kill("SIGINT");
      }
    });
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 60000);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

describe("checks and runs", () => {
  let home;
  let app;
  let server;
  let bridge;
  let browser;
  let page;
  let work;
  const pageErrors = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    work = mkdtempSync(join(tmpdir(), "torvane-e2e-run-"));
    server = await startSignedServer({ ...CREDS, answer });
    home = makeHome();
    app = await startApp({ home: home.dir });
    bridge = openBridge(app);
    await bridge.opened;
    const env = await bridge.call("SaveEnvironment", [
      {
        id: "",
        name: "测试",
        variables: [
          { name: "host", value: `127.0.0.1:${server.port}`, enabled: true, kind: "text" },
          { name: "key", value: CREDS.apiKey, enabled: true, kind: "text" },
          { name: "secret", value: CREDS.apiSecret, enabled: true, kind: "secret" },
        ],
      },
    ]);
    assert.equal(env.error, undefined);
    assert.equal((await bridge.call("SetActiveEnvironment", [env.result.id])).error, undefined);
    const roots = (await bridge.call("LoadCollections")).result;
    // Saved under 测试, so an exported copy of the folder carries it.
    for (const child of SMOKE.children) child.request.environment = env.result.id;
    roots[0].children = [SMOKE];
    assert.equal((await bridge.call("SaveCollections", [roots])).error, undefined);

    browser = await launchBrowser();
    page = await openWorkbench(browser, app.url, pageErrors);
  });

  after(async () => {
    bridge?.close();
    await browser?.close();
    await app?.stop();
    server?.close();
    home?.remove();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test("the page runs the folder and shows each request's outcome", async () => {
    const wsEventsBefore = bridge.events.filter((e) => e.event === "ws:message").length;
    await page.getByRole("button", { name: "冒烟 操作" }).click();
    await page.getByRole("menuitem", { name: "运行" }).click();
    const dialog = page.getByRole("dialog", { name: "运行结果" });
    await dialog.getByText("已完成").waitFor({ timeout: 30000 });
    const summary = dialog.getByLabel("运行概要");
    assert.match(await summary.textContent(), /冒烟 · 环境 测试.*5\/5.*3 通过.*1 失败.*1 错误/);
    const rows = dialog.getByRole("list", { name: "请求结果" }).getByRole("listitem");
    assert.equal(await rows.count(), 5);
    assert.deepEqual(await rows.evaluateAll((items) => items.map((i) => i.getAttribute("aria-label"))), [
      "问候",
      "查询",
      "错码",
      "无声",
      "天气",
    ]);
    // A failure lists each expectation with its actual value; a pass its timings.
    const failed = dialog.getByRole("listitem", { name: "错码" });
    assert.match(await failed.textContent(), /header\.code 等于 0（每一帧）未通过10163/);
    assert.match(
      await dialog.getByRole("listitem", { name: "问候" }).textContent(),
      /首个回复 \d+ ms · 最后回复 \d+ ms · 2 帧/,
    );
    assert.match(await dialog.getByRole("listitem", { name: "无声" }).textContent(), /超时: 1500 ms 内未结束/);
    await page.screenshot({ path: join(artifacts, "runner-results.png") });

    // Every connection was signed, with a fresh signature each.
    assert.deepEqual(server.refused, []);
    assert.equal(server.frames.length, 5);
    assert.equal(new Set(server.frames.map((f) => f.header.uid)).size, 5);
    // The run's replies never reached the workbench's log.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(bridge.events.filter((e) => e.event === "ws:message").length, wsEventsBefore);
    assert.ok(bridge.events.some((e) => e.event === "run:finished"));

    // JUnit, exported from the panel.
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      dialog.getByRole("button", { name: "JUnit" }).click(),
    ]);
    checkJUnit(readFileSync(await download.path(), "utf8"), { failureMessage: FAILURE });

    // The failure opens in the workbench with what the server said.
    await failed.getByRole("button", { name: "在工作台打开" }).click();
    await dialog.waitFor({ state: "hidden" });
    const log = page.getByRole("list", { name: "消息列表" });
    await log.getByText("10163").first().waitFor();
    assert.equal(await page.getByRole("textbox", { name: "请求名称" }).inputValue(), "错码");
    assert.deepEqual(pageErrors, []);
  });

  test("the runs are kept and listed", async () => {
    const runs = (await bridge.call("ListRuns")).result;
    assert.equal(runs.length, 1);
    assert.equal(runs[0].state, "finished");
    assert.deepEqual(
      { passed: runs[0].summary.passed, failed: runs[0].summary.failed, errors: runs[0].summary.errors },
      { passed: 3, failed: 1, errors: 1 },
    );
    const stored = JSON.parse(readFileSync(join(home.dir, ".torvaneTool", "runs.json"), "utf8"));
    assert.equal(stored[0].id, runs[0].id);
    const run = (await bridge.call("GetRun", [runs[0].id])).result;
    const failure = run.results.find((r) => r.name === "错码");
    assert.equal(failure.passed, false);
    assert.equal(failure.expectations[0].actual, 10163);
    assert.equal(failure.replies.length, 1);
    // The secret is nowhere in what was kept.
    assert.ok(!readFileSync(join(home.dir, ".torvaneTool", "runs.json"), "utf8").includes(CREDS.apiSecret));
  });

  test("the command line runs the same folder from its exported file", async () => {
    const exported = (await bridge.call("ExportCollectionFolder", ["smoke-folder", false])).result;
    assert.ok(!exported.includes(CREDS.apiSecret), "secrets are left out of the file");
    const file = join(work, "smoke.json");
    writeFileSync(file, exported);
    const cliHome = join(work, "cli-home");
    mkdirSync(cliHome);
    const junit = join(work, "junit.xml");
    const report = join(work, "run.json");
    const result = await runCli(["--file", file, "--parallel", "3", "--junit", junit, "--json", report], {
      home: cliHome,
      env: { TORVANE_VAR_secret: CREDS.apiSecret },
    });
    assert.equal(result.code, 1, result.stdout + result.stderr);
    assert.equal(result.stderr, "");
    const lines = result.stdout.trim().split("\n");
    assert.equal(lines[0], "运行 冒烟: 5 个请求, 环境 测试, 并行 3");
    const perRequest = lines.slice(1, 6).sort();
    assert.equal(
      perRequest.filter((l) => /^PASS  (问候|查询|天气)  \(首个回复 [\d.]+ ms, 最后回复 [\d.]+ ms, 2 帧\)$/.test(l))
        .length,
      3,
      lines.join("\n"),
    );
    assert.ok(perRequest.includes(`FAIL  错码: ${FAILURE}`), lines.join("\n"));
    assert.ok(perRequest.includes("ERROR 无声: 超时: 1500 ms 内未结束"), lines.join("\n"));
    assert.match(lines[6], /^5 个请求: 3 通过, 1 失败, 1 错误, 0 跳过 \([\d.]+ s\)$/);
    checkJUnit(readFileSync(junit, "utf8"), { failureMessage: FAILURE });
    const run = JSON.parse(readFileSync(report, "utf8"));
    assert.equal(run.results.length, 5);
    assert.equal(run.summary.passed, 3);
    // No data directory was needed, and none was made.
    assert.equal(existsSync(join(cliHome, ".torvaneTool")), false);
  });

  test("the command line says why it cannot run, with exit code 2", async () => {
    const noFile = await runCli(["--file", join(work, "nothing.json")], { home: work });
    assert.equal(noFile.code, 2);
    assert.match(noFile.stderr, /^错误: 文件不存在: /);
    const noArgs = await runCli([], { home: work });
    assert.equal(noArgs.code, 2);
    assert.match(noArgs.stderr, /缺少要运行的文件夹/);
    // From the data directory, by the folder's path of names; the secret is there.
    const byPath = await runCli(["Personal/冒烟", "--env", "测试", "--data-dir", join(home.dir, ".torvaneTool")], {
      home: work,
    });
    assert.equal(byPath.code, 1, byPath.stdout + byPath.stderr);
    assert.match(byPath.stdout, /5 个请求: 3 通过, 1 失败, 1 错误, 0 跳过/);
  });

  test("Ctrl-C stops the command line cleanly and it still writes its reports", async () => {
    const file = join(work, "smoke.json");
    const junit = join(work, "stopped.xml");
    const report = join(work, "stopped.json");
    // One at a time: the silent request is under way when the signal comes.
    const result = await runCli(["--file", file, "--timeout", "30", "--junit", junit, "--json", report], {
      home: work,
      env: { TORVANE_VAR_secret: CREDS.apiSecret },
      signalAfterLine: /FAIL  错码/,
    });
    assert.equal(result.signal, null, "ended by itself, not by the signal");
    assert.equal(result.code, 1);
    assert.match(result.stderr, /正在停止/);
    assert.match(result.stdout, /已停止\n5 个请求: 2 通过, 1 失败, 0 错误, 2 跳过/);
    const run = JSON.parse(readFileSync(report, "utf8"));
    assert.equal(run.state, "stopped");
    assert.equal(run.results.length, 4);
    assert.equal(run.results[3].error, "运行已停止");
    assert.match(readFileSync(junit, "utf8"), /<skipped message="运行已停止"\/>/);
  });
});
