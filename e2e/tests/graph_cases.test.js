// Saved cases of the decision graph in Chromium against the real program in
// browser mode: three cases saved from evaluations, run, one broken by
// editing its expectation, the coverage marked on the chart, a row loading
// its case, export and import of the cases file, two evaluations compared,
// and `torvanetool graph-test` over the same saved cases writing JUnit.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binary, makeHome, startApp } from "../lib/app.js";
import { launchBrowser } from "../lib/browser.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;

// Three walks the form reaches by a click or two, and the results they end in.
const CASES = [
  { name: "默认直出", form: [], result: "direct" },
  { name: "锁域直出", form: [["check", "开启锁域"]], result: "lock_direct" },
  {
    name: "锁域智能体",
    form: [
      ["check", "开启锁域"],
      ["select", "锁域类型", "其他锁域技能"],
    ],
    result: "lock_agent",
  },
];

describe("decision graph cases", () => {
  let home;
  let app;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    home = makeHome();
    app = await startApp({ home: home.dir });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.goto(app.url);
    await page.getByRole("navigation").getByRole("button", { name: "PK" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 21, null, {
      timeout: 20000,
    });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    home?.remove();
  });

  const panel = () => page.getByRole("complementary", { name: "配置面板" });
  const tab = (name) => panel().getByRole("tab", { name });
  const table = () => panel().getByRole("table", { name: "用例列表" });
  const row = (name) =>
    table()
      .locator("tbody tr", { has: page.locator("td", { hasText: name }) })
      .first();
  const rowCells = async (name) => (await row(name).locator("td").allInnerTexts()).slice(0, 4);
  const dialog = () => page.getByRole("dialog");
  const toast = (text) => page.locator(".tv-toast__message", { hasText: text });

  // Each visit starts from the form's defaults.
  async function freshVisit() {
    await page.getByRole("navigation").getByRole("button", { name: "Setting" }).click();
    await page.getByRole("navigation").getByRole("button", { name: "PK" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 21);
  }

  async function fillForm(steps) {
    await tab("配置").click();
    for (const [kind, label, option] of steps) {
      if (kind === "check") {
        await panel().getByText(label, { exact: true }).click();
      } else {
        await panel().getByRole("button", { name: label, exact: true }).click();
        await page.getByRole("menuitemradio", { name: option, exact: true }).click();
      }
    }
  }

  async function highlight() {
    await page.getByRole("button", { name: "高亮路径" }).click();
    await panel().getByRole("region", { name: "求值过程" }).waitFor();
  }

  async function runAll() {
    const before = await panel()
      .getByRole("status")
      .textContent()
      .catch(() => "");
    await panel().getByRole("button", { name: "运行全部用例" }).click();
    await page.waitForFunction((previous) => {
      const status = document.querySelector(".graph-cases__summary");
      return status && status.textContent !== previous && !status.textContent.includes("未运行");
    }, before);
  }

  test("saves three cases from evaluations, filled from the current result", async () => {
    for (const c of CASES) {
      await freshVisit();
      await fillForm(c.form);
      await highlight();
      await tab("用例").click();
      await panel().getByRole("button", { name: "保存为用例" }).click();
      await dialog().getByRole("button", { name: "从当前结果生成" }).click();
      await dialog().getByLabel("用例名称").fill(c.name);
      const expected = JSON.parse(await dialog().getByLabel("预期结果（JSON，可不填）").inputValue());
      assert.equal(expected.key, c.result);
      assert.match(await dialog().getByRole("button", { name: "预期节点" }).textContent(), /· result_display$/);
      await dialog().getByRole("button", { name: "保存" }).click();
      await dialog().waitFor({ state: "detached" });
      await row(c.name).waitFor();
    }
    const stored = JSON.parse(readFileSync(join(home.dir, ".torvaneTool", "graph_cases.json"), "utf8"));
    assert.deepEqual(
      stored.pk.map((c) => [c.name, c.expectNode, c.expectResult.key]),
      CASES.map((c) => [c.name, "result_display", c.result]),
    );
    assert.equal(stored.pk[1].input.lockDomainSwitch, true);
    assert.equal(stored.pk[2].input.lockDomainType, "other");
  });

  test("runs them all: every case passes, and what no case reached is marked on the chart", async () => {
    await runAll();
    for (const c of CASES) {
      assert.deepEqual(await rowCells(c.name), [c.name, c.result, c.result, "通过"]);
    }
    assert.equal(await panel().getByRole("status").textContent(), "通过 3 · 失败 0");

    // The three walks share start, the lock decision, the result and the
    // end, and one of them passes the lock agent step and another the
    // semantic decision: 6 of the 21 nodes.
    const coverage = panel().getByRole("region", { name: "覆盖率" });
    assert.match(await coverage.locator(".graph-coverage__summary").textContent(), /^节点 6\/21 · 分支 \d+\/36$/);
    await page.waitForFunction(() => document.querySelectorAll(".graph-node__uncovered").length === 15);
    for (const id of ["start", "decision_lock_domain", "process_lock_agent", "result_display", "end"]) {
      assert.equal(await page.locator(`[data-id="${id}"] .graph-node__uncovered`).count(), 0, id);
    }
    for (const id of ["decision_scene", "decision_knowledge", "process_carmaster_rc4"]) {
      assert.equal(await page.locator(`[data-id="${id}"] .graph-node__uncovered`).textContent(), "未覆盖");
    }
    assert.ok((await page.locator(".graph-edge--uncovered").count()) > 20);
    const outlets = await coverage.getByRole("list", { name: "未覆盖的出口" }).getByRole("listitem").allInnerTexts();
    assert.ok(
      outlets.some((o) => /^语义\s*→\s*carReviews$/.test(o)),
      outlets.join(" | "),
    );
    assert.ok(!outlets.some((o) => /锁域直出$/.test(o)), "the lock decision's direct outlet was taken");
    await page.screenshot({ path: join(artifacts, "graph-cases-coverage.png") });
  });

  test("a case whose expectation is edited to another result fails on the next run", async () => {
    await row("锁域直出").getByRole("button", { name: "编辑用例 锁域直出" }).click();
    await dialog().getByLabel("预期结果（JSON，可不填）").fill('"lock_agent"');
    await dialog().getByRole("button", { name: "保存" }).click();
    await dialog().waitFor({ state: "detached" });
    assert.deepEqual(await rowCells("锁域直出"), ["锁域直出", "lock_agent", "—", "未运行"]);

    await runAll();
    assert.deepEqual(await rowCells("锁域直出"), ["锁域直出", "lock_agent", "lock_direct", "失败"]);
    assert.deepEqual(await rowCells("默认直出"), ["默认直出", "direct", "direct", "通过"]);
    assert.equal(await panel().getByRole("status").textContent(), "通过 2 · 失败 1");
    await page.screenshot({ path: join(artifacts, "graph-cases-failed.png") });
  });

  test("a click on a row loads the case's input and highlights its path", async () => {
    await freshVisit();
    await tab("用例").click();
    await row("锁域智能体").locator("td").first().click();
    await page.waitForFunction(() => document.querySelectorAll(".graph-node--matched").length === 5);
    const matched = await page
      .locator(".react-flow__node:has(.graph-node--matched)")
      .evaluateAll((els) => els.map((e) => e.getAttribute("data-id")).sort());
    assert.deepEqual(matched, ["decision_lock_domain", "end", "process_lock_agent", "result_display", "start"]);
    await tab("配置").click();
    assert.equal(await panel().getByRole("checkbox", { name: "开启锁域" }).getAttribute("aria-checked"), "true");
    assert.equal(await panel().getByRole("button", { name: "锁域类型" }).textContent(), "其他锁域技能");
  });

  test("exports the cases as a file and imports it back", async () => {
    await tab("用例").click();
    await page.evaluate(() => delete window.showSaveFilePicker);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      panel().getByRole("button", { name: "导出用例" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "graph-cases-pk.json");
    const file = JSON.parse(readFileSync(await download.path(), "utf8"));
    assert.equal(file.graphKey, "pk");
    assert.deepEqual(
      file.cases.map((c) => c.name),
      CASES.map((c) => c.name),
    );

    // Importing the same file replaces each case by its id; one more case
    // without an id is added.
    file.cases.push({ name: "导入的用例", input: file.cases[0].input, expectNode: "result_display" });
    const path = join(home.dir, "cases.json");
    writeFileSync(path, JSON.stringify(file));
    await panel().getByLabel("选择用例文件").setInputFiles(path);
    await toast("已导入 4 个用例").waitFor();
    await row("导入的用例").waitFor();
    assert.equal(await table().locator("tbody tr").count(), 4);
    await row("导入的用例").getByRole("button", { name: "删除用例 导入的用例" }).click();
    await row("导入的用例").waitFor({ state: "detached" });
  });

  test("graph-test runs the saved cases without a window, exits 1 on the broken case and writes JUnit", async () => {
    const junit = join(home.dir, "report.xml");
    const env = { ...process.env, HOME: home.dir };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(binary, ["graph-test", "--graph", "pk", "--junit", junit], { env, encoding: "utf8" });
    assert.equal(run.status, 1, run.stderr);
    const lines = run.stdout.trim().split("\n");
    assert.equal(lines.length, 5, run.stdout);
    assert.match(lines[0], /^PASS {2}默认直出 {2}result_display \{"key":"direct",/);
    assert.equal(lines[1], "FAIL  锁域直出  expected result_display lock_agent, got result_display lock_direct");
    assert.match(lines[2], /^PASS {2}锁域智能体 {2}result_display \{"key":"lock_agent",/);
    assert.match(lines[3], /^coverage: nodes 6\/21, edges \d+\/36$/);
    assert.equal(lines[4], "3 cases: 2 passed, 1 failed");

    // Read by a real XML parser: well formed, with the one failure named.
    const xml = readFileSync(junit, "utf8");
    const blank = await browser.context.newPage();
    try {
      const report = await blank.evaluate((text) => {
        const doc = new DOMParser().parseFromString(text, "application/xml");
        const suite = doc.querySelector("testsuite");
        return {
          broken: doc.getElementsByTagName("parsererror").length > 0,
          root: doc.documentElement.localName,
          tests: suite?.getAttribute("tests"),
          failures: suite?.getAttribute("failures"),
          cases: [...doc.querySelectorAll("testcase")].map((c) => [
            c.getAttribute("name"),
            c.querySelector("failure")?.getAttribute("message") ?? null,
          ]),
        };
      }, xml);
      assert.deepEqual(report, {
        broken: false,
        root: "testsuites",
        tests: "3",
        failures: "1",
        cases: [
          ["默认直出", null],
          ["锁域直出", "expected result_display lock_agent, got result_display lock_direct"],
          ["锁域智能体", null],
        ],
      });
    } finally {
      await blank.close();
    }
  });

  test("a pinned evaluation and a changed form show the two paths together and the steps that differ", async () => {
    await freshVisit();
    await tab("配置").click();
    await highlight();
    await page.getByRole("button", { name: "固定对比" }).click();
    await panel().getByText("开启锁域", { exact: true }).click();
    await page.locator(".graph-legend").waitFor();
    // The pinned default walk goes on through the semantic decision; the
    // locked one goes straight to the result.
    await page.waitForFunction(() => document.querySelector('[data-id="decision_semantic"] .graph-node--pinned'));
    assert.equal(await page.locator(".graph-node--current").count(), 0);
    assert.ok((await page.locator(".graph-edge--pinned").count()) >= 2);
    assert.ok((await page.locator(".graph-edge--current").count()) >= 1);
    assert.equal(await page.locator(".graph-node--matched").count(), 5);

    const differences = panel().getByRole("table", { name: "不同的步骤" });
    const rows = await differences
      .locator("tbody tr")
      .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent)));
    assert.deepEqual(rows, [
      ["锁域规则 4", "锁域规则 1 → lock_direct"],
      ["语义规则 3 → direct", "未经过"],
    ]);
    await page.screenshot({ path: join(artifacts, "graph-compare.png") });

    await page.getByRole("button", { name: "取消固定" }).click();
    await page.locator(".graph-legend").waitFor({ state: "detached" });
    assert.equal(await page.locator(".graph-node--pinned").count(), 0);
  });

  test("runs without a page error", () => {
    assert.deepEqual(pageErrors, []);
  });
});
