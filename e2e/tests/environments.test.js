// Environments and variables, driven in Chromium against the real program in
// browser mode: one saved request with {{references}} sent under two
// environments to two loopback WebSocket servers that each check the
// signature with their own key and secret; a send stopped for a variable
// that is not defined; the history keeping the references rather than the
// secret; and a folder exported from one data directory and imported into a
// fresh one sending the same frame.
import { test, before, after, beforeEach, describe } from "node:test";
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { WebSocketServer } from "ws";
import { startApp, makeHome } from "../lib/app.js";
import { launchBrowser, openWorkbench } from "../lib/browser.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const LIFETIME_MS = 280000;

const DEV = { name: "开发", apiKey: "env-key-dev-01", apiSecret: "env-secret-dev-0001", uid: "dev-user", count: "7" };
const TEST = {
  name: "测试",
  apiKey: "env-key-test-02",
  apiSecret: "env-secret-test-0002",
  uid: "test-user",
  count: "8",
};
const APP_ID = "env-app-01";

const URL_TEMPLATE = "ws://{{host}}/v2.1/nevo/ws";
const HEADERS = {
  app_id: "{{appId}}",
  uid: "{{uid}}",
  count: "{{count}}",
  stmid: "{{$uuid}}",
  status: 3,
};
const PAYLOAD_TEXT = "你好 {{uid}}";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The authorization a signed URL carries must be the one this key and secret
// make over the host, date and request line it names.
function signatureProblem(url, { apiKey, apiSecret }, expectedHost) {
  const query = url.searchParams;
  const host = query.get("host");
  const date = query.get("date");
  const authorization = Buffer.from(query.get("authorization") ?? "", "base64").toString();
  const fields = Object.fromEntries([...authorization.matchAll(/(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
  if (host !== expectedHost) return `host ${host}`;
  if (fields.api_key !== apiKey) return `api_key ${fields.api_key}`;
  const signed = `host: ${host}\ndate: ${date}\nGET ${url.pathname} HTTP/1.1`;
  const expected = createHmac("sha256", apiSecret).update(signed).digest("base64");
  return fields.signature === expected ? null : "signature";
}

// A WebSocket server that accepts only connections signed with its own key
// and secret for its own host, keeps every frame and answers each with one
// JSON frame. It stops by itself.
async function startSignedPeer(credentials) {
  const refused = [];
  const frames = [];
  let port = 0;
  const server = new WebSocketServer({
    host: "127.0.0.1",
    port: 0,
    verifyClient: (info, done) => {
      const problem = signatureProblem(new URL(info.req.url, "ws://x"), credentials, `127.0.0.1:${port}`);
      if (problem) refused.push(problem);
      done(problem === null, 401, "HMAC signature cannot be verified");
    },
  });
  await new Promise((resolve) => server.once("listening", resolve));
  port = server.address().port;
  server.on("connection", (socket) => {
    socket.on("message", (data) => {
      frames.push(JSON.parse(data.toString()));
      socket.send(JSON.stringify({ code: 0, peer: credentials.name }));
    });
  });
  const timer = setTimeout(() => server.close(), LIFETIME_MS);
  return {
    host: `127.0.0.1:${port}`,
    frames,
    refused,
    close() {
      clearTimeout(timer);
      for (const client of server.clients) client.terminate();
      server.close();
    },
  };
}

// The page of one running program, with the steps the tests take on it.
function workbench(page) {
  const sidebar = () => page.getByRole("complementary", { name: "资源库" });
  const headerBar = () => page.locator(".request-bar");
  const toast = (text) => page.locator(".tv-toast__message", { hasText: text }).first();
  const openTab = (name) => sidebar().getByRole("tab", { name, exact: true }).click();
  const prompt = async (label, answer) => {
    const field = page.getByRole("textbox", { name: label });
    await field.fill(answer);
    await field.press("Enter");
  };
  const chooseEditedEnvironment = async (name) => {
    await sidebar().getByRole("button", { name: "编辑的环境" }).click();
    await page.getByRole("menuitemradio", { name }).click();
  };
  // Fills the rows of the environment shown in the editor, adding them.
  const addVariables = async (variables) => {
    for (const v of variables) {
      const rows = sidebar().getByRole("listitem");
      const before = await rows.count();
      await sidebar().getByRole("button", { name: "添加变量" }).click();
      await sidebar()
        .getByRole("textbox", { name: `变量名 ${before + 1}` })
        .fill(v.name);
      if (v.kind) {
        await sidebar()
          .getByRole("button", { name: `${v.name} 的类型` })
          .click();
        await page.getByRole("menuitemradio", { name: v.kind }).click();
      }
      await sidebar().getByLabel(`${v.name} 的值`).fill(v.value);
    }
  };
  // Done once the editor holds no unsaved edits any more (an earlier
  // "保存成功" may still be showing).
  const saveEnvironment = async () => {
    await sidebar().getByRole("button", { name: "保存", exact: true }).click();
    await sidebar().getByText("有未保存的修改").waitFor({ state: "hidden" });
  };
  const chooseActive = async (name) => {
    await headerBar().getByRole("button", { name: "当前环境" }).click();
    await page.getByRole("menuitemradio", { name }).click();
    await headerBar().getByRole("button", { name: "当前环境" }).getByText(name).waitFor();
  };
  const rows = () => page.locator(".msg-row .msg-row__preview").allTextContents();
  const send = async () => {
    await headerBar().getByRole("button", { name: "发送" }).click();
  };
  const disconnect = async () => {
    await headerBar().getByRole("button", { name: "断开" }).click();
    await page.getByText("未连接", { exact: true }).waitFor();
  };
  return {
    sidebar,
    headerBar,
    toast,
    openTab,
    prompt,
    chooseEditedEnvironment,
    addVariables,
    saveEnvironment,
    chooseActive,
    rows,
    send,
    disconnect,
  };
}

describe("environments and variables", () => {
  let home;
  let otherHome;
  let app;
  let otherApp;
  let devPeer;
  let testPeer;
  let browser;
  let page;
  let ui;
  let stdout = "";
  const pageErrors = [];
  let exportedPath;

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    devPeer = await startSignedPeer(DEV);
    testPeer = await startSignedPeer(TEST);
    home = makeHome();
    otherHome = makeHome();
    app = await startApp({ home: home.dir });
    app.proc.stdout.on("data", (d) => (stdout += d));
    browser = await launchBrowser();
    page = await openWorkbench(browser, app.url, pageErrors);
    ui = workbench(page);
  });

  beforeEach(async () => {
    for (let i = 0; i < 3 && (await page.getByRole("dialog").count()) > 0; i++) await page.keyboard.press("Escape");
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await otherApp?.stop();
    devPeer?.close();
    testPeer?.close();
    home?.remove();
    otherHome?.remove();
  });

  const shot = (name) => page.screenshot({ path: join(artifacts, `environments-${name}.png`) });
  const dataFile = (dir, name) => join(dir, ".torvaneTool", name);

  test("environments are made in the editor and kept owner-only", async () => {
    await ui.openTab("环境");
    // The global set: the application id every environment shares.
    await ui.sidebar().getByText("暂无全局变量").waitFor();
    await ui.addVariables([{ name: "appId", value: APP_ID }]);
    await ui.saveEnvironment();

    await ui.sidebar().getByRole("button", { name: "新建环境" }).click();
    await ui.prompt("请输入环境名称:", DEV.name);
    await ui.toast("已创建").waitFor();
    await ui.addVariables([
      { name: "host", value: devPeer.host },
      { name: "apiKey", value: DEV.apiKey },
      { name: "apiSecret", value: DEV.apiSecret, kind: "密钥" },
      { name: "uid", value: DEV.uid },
      { name: "count", value: DEV.count, kind: "数字" },
    ]);
    assert.equal(await ui.sidebar().getByLabel("apiSecret 的值").getAttribute("type"), "password");
    await ui.saveEnvironment();

    // The second one starts as a copy of the first.
    await ui.sidebar().getByRole("button", { name: "复制环境" }).click();
    await ui.toast("已复制").waitFor();
    await ui.sidebar().getByRole("button", { name: "重命名环境" }).click();
    await ui.prompt("请输入新名称:", TEST.name);
    await ui.toast("已重命名").waitFor();
    for (const [name, value] of [
      ["host", testPeer.host],
      ["apiKey", TEST.apiKey],
      ["apiSecret", TEST.apiSecret],
      ["uid", TEST.uid],
      ["count", TEST.count],
    ]) {
      await ui.sidebar().getByLabel(`${name} 的值`).fill(value);
    }
    await ui.saveEnvironment();
    await shot("editor");

    const file = dataFile(home.dir, "environments.json");
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const stored = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(
      stored.environments.map((e) => e.name),
      ["全局", DEV.name, TEST.name],
    );
    const test = stored.environments[2];
    assert.deepEqual(
      test.variables.find((v) => v.name === "apiSecret"),
      { name: "apiSecret", value: TEST.apiSecret, enabled: true, kind: "secret" },
    );
  });

  test("one saved request reaches each environment's server with that environment's host, key and values", async () => {
    await ui.chooseActive(DEV.name);
    await page.getByRole("textbox", { name: "WebSocket URL" }).fill(URL_TEMPLATE);
    await page.getByRole("textbox", { name: "请求名称" }).fill("环境请求");
    await ui.openTab("配置");
    await page.getByPlaceholder("输入 AppID").fill("{{appId}}");
    await page.getByPlaceholder("输入 ApiKey").fill("{{apiKey}}");
    await page.getByPlaceholder("输入 ApiSecret").fill("{{apiSecret}}");
    await page.getByRole("tab", { name: "Headers" }).click();
    await page.getByRole("textbox", { name: "Headers JSON" }).fill(JSON.stringify(HEADERS, null, 2));
    await page.getByRole("tab", { name: "Payload" }).click();
    await page.getByRole("textbox", { name: "text 文本" }).fill(PAYLOAD_TEXT);
    // Every reference resolves under the chosen environment: all marks green.
    await page.getByRole("tab", { name: "Headers" }).click();
    const marks = page.locator(".builder .ref-mark");
    await marks.first().waitFor();
    assert.deepEqual(await page.locator(".ref-mark--missing").count(), 0);
    await shot("marks");

    // Saved into a folder of its own, to be shared later.
    await ui.openTab("Collections");
    await ui.sidebar().getByRole("button", { name: "新建文件夹" }).click();
    await ui.prompt("请输入文件夹名称:", "共享");
    await ui.sidebar().getByRole("tree").getByText("共享").waitFor();
    await ui.headerBar().getByRole("button", { name: "保存" }).click();
    const dialog = page.getByRole("dialog", { name: "保存请求到集合" });
    await dialog.getByRole("treeitem", { name: "共享" }).click();
    await dialog.getByRole("button", { name: "保存" }).click();
    await ui.toast("保存成功").waitFor();

    const sendUnder = async (env, peer) => {
      await ui.chooseActive(env.name);
      await ui.send();
      await page.locator(".msg-row__preview", { hasText: `"peer": "${env.name}"` }).waitFor({ timeout: 20000 });
      const rows = await ui.rows();
      assert.equal(rows[0], `正在连接到: ws://${peer.host}/v2.1/nevo/ws`);
      await ui.disconnect();
      return peer.frames.at(-1);
    };
    const devFrame = await sendUnder(DEV, devPeer);
    const testFrame = await sendUnder(TEST, testPeer);
    assert.deepEqual(devPeer.refused, []);
    assert.deepEqual(testPeer.refused, []);
    assert.equal(devPeer.frames.length, 1);
    assert.equal(testPeer.frames.length, 1);

    for (const [frame, env] of [
      [devFrame, DEV],
      [testFrame, TEST],
    ]) {
      assert.equal(frame.header.app_id, APP_ID);
      assert.equal(frame.header.uid, env.uid);
      assert.equal(frame.header.count, Number(env.count), "a number variable keeps its type");
      assert.equal(frame.header.status, 3);
      assert.match(frame.header.stmid, UUID);
      assert.equal(Buffer.from(frame.payload.text.text, "base64").toString(), `你好 ${env.uid}`);
    }
    assert.notEqual(devFrame.header.stmid, testFrame.header.stmid, "a fresh $uuid for every send");

    // The signing tab signs the resolved URL and names what it used, the
    // secret masked.
    await page.getByRole("tab", { name: "签名" }).click();
    const used = page.getByRole("region", { name: "使用的变量" });
    await used.waitFor();
    const usedText = await used.textContent();
    for (const name of ["host", "apiKey", "apiSecret", "uid", "$uuid"]) assert.ok(usedText.includes(name), name);
    assert.ok(!usedText.includes(TEST.apiSecret));
    assert.match(await page.getByRole("region", { name: "最终 URL" }).textContent(), new RegExp(testPeer.host));
    assert.ok(!(await page.locator("body").textContent()).includes(TEST.apiSecret));
    await shot("signing");
  });

  test("a variable that is not defined stops the send", async () => {
    await page.getByRole("tab", { name: "Headers" }).click();
    await page
      .getByRole("textbox", { name: "Headers JSON" })
      .fill(JSON.stringify({ ...HEADERS, extra: "{{nope}}", more: "{{alsoMissing}}" }, null, 2));
    await page.locator(".ref-mark--missing", { hasText: "{{nope}}" }).waitFor();
    const before = devPeer.frames.length + testPeer.frames.length;
    await ui.send();
    await page.locator(".msg-row__preview", { hasText: "未定义的变量: nope, alsoMissing" }).waitFor();
    assert.deepEqual(await ui.rows(), ["未定义的变量: nope, alsoMissing"]);
    assert.equal(await page.getByText("未连接", { exact: true }).count(), 1);
    assert.equal(devPeer.frames.length + testPeer.frames.length, before);
    await shot("undefined");
    await page.getByRole("textbox", { name: "Headers JSON" }).fill(JSON.stringify(HEADERS, null, 2));
  });

  test("history, collections, the log and the console hold references, never a secret", async () => {
    const history = readFileSync(dataFile(home.dir, "history_local.json"), "utf8");
    const entries = JSON.parse(history);
    assert.equal(entries.length, 2);
    const ids = JSON.parse(readFileSync(dataFile(home.dir, "environments.json"), "utf8")).environments.map((e) => e.id);
    for (const entry of entries) {
      assert.equal(entry.path, URL_TEMPLATE);
      assert.equal(entry.userConfig.apiSecret, "{{apiSecret}}");
      assert.equal(entry.config.headers.uid, "{{uid}}");
      assert.ok(ids.includes(entry.environment), entry.environment);
    }
    assert.deepEqual(entries.map((e) => e.environment).sort(), [ids[1], ids[2]].sort());
    const collections = readFileSync(dataFile(home.dir, "collections.json"), "utf8");
    const appLog = readFileSync(dataFile(home.dir, "app.log"), "utf8");
    for (const [name, text] of Object.entries({ history, collections, appLog, stdout })) {
      for (const secret of [DEV.apiSecret, TEST.apiSecret]) assert.ok(!text.includes(secret), `${secret} in ${name}`);
    }
    assert.ok(stdout.includes("[WebSocket]"), "the console account was read");
  });

  test("an exported folder imported into a fresh data directory sends the same frame", async () => {
    await ui.openTab("Collections");
    await ui.sidebar().getByRole("treeitem", { name: "共享" }).first().hover();
    await ui.sidebar().getByRole("button", { name: "共享 操作" }).click();
    await page.getByRole("menuitem", { name: "导出文件夹" }).click();
    const exportDialog = page.getByRole("dialog", { name: "导出文件夹" });
    // Ticking the secrets box says what that means; the export leaves them out.
    await exportDialog.getByRole("checkbox", { name: "包含密钥" }).click();
    await exportDialog.getByText("导出文件将包含密钥的明文值").waitFor();
    await exportDialog.getByRole("checkbox", { name: "包含密钥" }).click();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      exportDialog.getByRole("button", { name: "导出" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "共享.torvane-folder.json");
    exportedPath = join(artifacts, "environments-shared-folder.json");
    await download.saveAs(exportedPath);
    const exported = readFileSync(exportedPath, "utf8");
    for (const secret of [DEV.apiSecret, TEST.apiSecret]) assert.ok(!exported.includes(secret));
    const shared = JSON.parse(exported);
    assert.equal(shared.folder.name, "共享");
    assert.deepEqual(
      shared.environments.map((e) => e.name),
      [DEV.name],
    );
    assert.deepEqual(
      shared.globals.map((v) => v.name),
      ["appId"],
    );
    assert.equal(shared.folder.children[0].request.systemConfig.apiSecret, "{{apiSecret}}");

    otherApp = await startApp({ home: otherHome.dir });
    const other = await browser.context.newPage();
    other.on("pageerror", (e) => pageErrors.push(String(e)));
    await other.goto(otherApp.url);
    await other.getByRole("button", { name: "SID 复现" }).waitFor({ timeout: 15000 });
    const them = workbench(other);

    await them.openTab("Collections");
    await them.sidebar().getByRole("tree").getByText("Personal").waitFor();
    await them.sidebar().getByLabel("选择文件夹文件").setInputFiles(exportedPath);
    await them.toast("导入成功").waitFor();
    await them.sidebar().getByRole("tree").getByText("共享").waitFor();

    // The secret was left out: the importer fills it in.
    await them.openTab("环境");
    await them.chooseEditedEnvironment(DEV.name);
    assert.equal(await them.sidebar().getByLabel("apiSecret 的值").inputValue(), "");
    await them.sidebar().getByLabel("apiSecret 的值").fill(DEV.apiSecret);
    await them.saveEnvironment();
    assert.equal(statSync(dataFile(otherHome.dir, "environments.json")).mode & 0o777, 0o600);

    await them.chooseActive(DEV.name);
    await them.openTab("Collections");
    await them.sidebar().getByRole("treeitem", { name: "环境请求" }).click();
    await them.toast("已加载: 环境请求").waitFor();
    await them.send();
    await other.locator(".msg-row__preview", { hasText: `"peer": "${DEV.name}"` }).waitFor({ timeout: 20000 });
    assert.equal(devPeer.frames.length, 2);
    assert.deepEqual(devPeer.refused, []);
    const [first, again] = devPeer.frames;
    const withoutId = (frame) => ({ ...frame, header: { ...frame.header, stmid: undefined } });
    assert.deepEqual(withoutId(again), withoutId(first));
    assert.match(again.header.stmid, UUID);
    await other.screenshot({ path: join(artifacts, "environments-imported.png") });
    await them.disconnect();
    await other.close();
  });

  test("the page raised no errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
