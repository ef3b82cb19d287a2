// The request workbench and its library, driven in Chromium against the real
// program in browser mode: a send to a WebSocket server on loopback, the
// history, the collections tree, the credential sets and the replay of a
// logged request from a log search server on loopback.
import { test, before, after, beforeEach, describe } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { WebSocketServer } from "ws";
import { startApp, makeHome } from "../lib/app.js";
import { launchBrowser, openWorkbench } from "../lib/browser.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const LIFETIME_MS = 240000;

const CREDS = { appID: "e2e-app", apiKey: "e2e-key-0001", apiSecret: "e2e-secret-0001" };
const JSON_REPLY = { code: 0, data: { answer: "你好", items: [1, 2] }, sid: "abc0001@hf0001" };
const TEXT_REPLY = "plain reply, not JSON";
const FLOOD = 10000;

// A WebSocket peer that answers every request frame with one JSON frame and
// one text frame, or with a flood of text frames when asked. It remembers
// what it got and stops by itself.
async function startPeer() {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((resolve) => server.once("listening", resolve));
  const received = [];
  const upgrades = [];
  server.on("connection", (socket, req) => {
    upgrades.push(req.url);
    socket.on("message", (data) => {
      const frame = data.toString();
      received.push(frame);
      const text = Buffer.from(JSON.parse(frame).payload?.text?.text ?? "", "base64").toString();
      if (text === "flood") {
        for (let i = 0; i < FLOOD; i++) socket.send(`line ${i}`);
        return;
      }
      socket.send(JSON.stringify(JSON_REPLY));
      socket.send(TEXT_REPLY);
    });
  });
  const timer = setTimeout(() => server.close(), LIFETIME_MS);
  return {
    url: `ws://127.0.0.1:${server.address().port}/v2.1/nevo/ws`,
    received,
    upgrades,
    close() {
      clearTimeout(timer);
      for (const client of server.clients) client.terminate();
      server.close();
    },
  };
}

const LOG_USER = "e2elogusr";
const LOG_PASSWORD = "e2e-pass-16chars";
const SID = "ovx0a1b2c3d@hf19c4e7a2b5d8e0f1";
const LOGGED_REQUEST = {
  sess: { app_id: "replay-app", uid: "replay-uid", status: "3", scene: "replay-scene" },
  param: { parameter: { nlp: { new_session: "false" } }, new_session: true },
  data: [{ service_id: "text", data: "replayed text" }],
};
const LOGGED_CONFIG = '{"api_key":"replay-key","api_secret":"replay-secret"}';

// A log search service holding one record under SID; it checks the basic
// authentication and answers no hit for any other session id.
async function startLogSearch() {
  const queries = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const expectedAuth = "Basic " + Buffer.from(`${LOG_USER}:${LOG_PASSWORD}`).toString("base64");
      queries.push({ method: req.method, url: req.url, auth: req.headers.authorization, body });
      if (req.headers.authorization !== expectedAuth) {
        res.writeHead(401).end("unauthorized");
        return;
      }
      const sid = JSON.parse(body).query?.term?.["Msg.sid.keyword"];
      const hits =
        sid === SID
          ? [{ _source: { Msg: { request: JSON.stringify(LOGGED_REQUEST), "res::zelq-config": LOGGED_CONFIG } } }]
          : [];
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ hits: { hits } }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const timer = setTimeout(() => server.close(), LIFETIME_MS);
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    queries,
    close() {
      clearTimeout(timer);
      server.closeAllConnections();
      server.close();
    },
  };
}

describe("request workbench", () => {
  let home;
  let app;
  let peer;
  let logSearch;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    peer = await startPeer();
    logSearch = await startLogSearch();
    home = makeHome();
    app = await startApp({
      home: home.dir,
      env: {
        TORVANE_LOG_SEARCH_URL: logSearch.url,
        TORVANE_LOG_SEARCH_USER: LOG_USER,
        TORVANE_LOG_SEARCH_PASSWORD: LOG_PASSWORD,
      },
    });
    browser = await launchBrowser();
    page = await openWorkbench(browser, app.url, pageErrors);
  });

  // A test that failed half-way may leave a dialog open over the page.
  beforeEach(async () => {
    for (let i = 0; i < 3 && (await page.getByRole("dialog").count()) > 0; i++) await page.keyboard.press("Escape");
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    peer?.close();
    logSearch?.close();
    home?.remove();
  });

  const sidebar = () => page.getByRole("complementary", { name: "资源库" });
  const headerBar = () => page.locator(".request-bar");
  const toast = (text) => page.locator(".tv-toast__message", { hasText: text }).first();
  const rowTexts = () => page.locator(".msg-row .msg-row__preview").allTextContents();
  const openTab = (name) => sidebar().getByRole("tab", { name }).click();
  const headersJson = async () => {
    await page.getByRole("tab", { name: "Headers" }).click();
    return JSON.parse(await page.getByRole("textbox", { name: "Headers JSON" }).inputValue());
  };
  const shot = (name) => page.screenshot({ path: join(artifacts, `workbench-${name}.png`) });

  test("sends to a loopback server with the typed credentials and shows the replies", async () => {
    await openTab("配置");
    await page.getByPlaceholder("输入 AppID").fill(CREDS.appID);
    await page.getByPlaceholder("输入 ApiKey").fill(CREDS.apiKey);
    await page.getByPlaceholder("输入 ApiSecret").fill(CREDS.apiSecret);
    await page.getByRole("textbox", { name: "请求名称" }).fill("E2E 请求");
    const urlField = page.getByRole("textbox", { name: "WebSocket URL" });
    await urlField.fill(peer.url);
    await page.getByRole("tab", { name: "Payload" }).click();
    await page.getByRole("textbox", { name: "text 文本" }).fill("今天天气");

    await headerBar().getByRole("button", { name: "发送" }).click();
    await page.getByText("已连接").waitFor({ timeout: 20000 });
    await page.locator(".msg-row__preview", { hasText: TEXT_REPLY }).waitFor({ timeout: 20000 });
    await page.locator(".msg-row__preview", { hasText: '"answer"' }).waitFor({ timeout: 20000 });

    const rows = await rowTexts();
    const steps = rows.filter((r) => !r.includes(TEXT_REPLY) && !r.includes('"answer"'));
    assert.equal(steps.length, 3, rows.join(" | "));
    assert.equal(steps[0], `正在连接到: ${peer.url}`);
    assert.match(steps[1], /^连接成功，连接ID: conn_\d+$/);
    assert.equal(steps[2], `已发送请求到: ${peer.url}`);
    assert.equal(await page.getByText("5 条消息").count(), 1);

    // What reached the peer: a signed URL and the request with the AppID in
    // its headers and the payload text in Base64.
    assert.equal(peer.received.length, 1);
    const frame = JSON.parse(peer.received[0]);
    assert.equal(frame.header.app_id, CREDS.appID);
    assert.equal(Buffer.from(frame.payload.text.text, "base64").toString(), "今天天气");
    const signed = new URL(peer.upgrades[0], "ws://127.0.0.1");
    assert.ok(signed.searchParams.get("authorization"), peer.upgrades[0]);
    assert.ok(!peer.upgrades[0].includes(CREDS.apiSecret));

    // An open JSON reply is re-indented; an open text reply is as it came.
    const jsonRow = page.locator(".msg-row", { hasText: '"answer"' });
    await jsonRow.locator(".msg-row__head").click();
    assert.equal(await jsonRow.locator("pre").textContent(), JSON.stringify(JSON_REPLY, null, 2));
    const textRow = page.locator(".msg-row", { hasText: TEXT_REPLY });
    await textRow.locator(".msg-row__head").click();
    assert.equal(await textRow.locator(".msg-row__text").textContent(), TEXT_REPLY);
    await shot("sent");

    await headerBar().getByRole("button", { name: "断开" }).click();
    await page.getByText("未连接").waitFor();
    await page.locator(".msg-row__preview", { hasText: "连接已断开" }).waitFor();
    assert.equal(await page.locator(".msg-row__preview", { hasText: "连接错误" }).count(), 0);
  });

  test("exports the log as text, one line per entry", async () => {
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "导出消息" }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^messages_\d+\.txt$/);
    const text = readFileSync(await download.path(), "utf8");
    const lines = text.split("\n");
    assert.ok(!text.endsWith("\n"));
    assert.match(lines[0], new RegExp(`^\\[\\d{4}-\\d{2}-\\d{2}T[^\\]]+\\] \\[INFO\\] 正在连接到: ${peer.url}$`));
    assert.ok(lines.some((l) => / \[SEND\] 已发送请求到: /.test(l)));
    assert.ok(lines.some((l) => l.endsWith(`[RECEIVE] ${TEXT_REPLY}`)));
    assert.ok(text.includes(`[RECEIVE] ${JSON.stringify(JSON_REPLY, null, 2)}`));
    assert.ok(lines.at(-1).endsWith("[INFO] 连接已断开"));
  });

  test("records the send in history and loads it back into the editor", async () => {
    await openTab("历史");
    const card = sidebar().getByRole("button", { name: /E2E 请求/ });
    await card.waitFor({ timeout: 10000 });
    assert.match(await card.textContent(), /刚刚/);
    assert.match(await card.textContent(), /本地/);

    await page.getByRole("textbox", { name: "请求名称" }).fill("changed");
    await page.getByRole("textbox", { name: "WebSocket URL" }).fill("ws://elsewhere/x");
    await openTab("配置");
    await page.getByPlaceholder("输入 ApiKey").fill("other-key");
    await openTab("历史");
    await card.click();
    await toast("已加载: E2E 请求").waitFor();
    assert.equal(await page.getByRole("textbox", { name: "请求名称" }).inputValue(), "E2E 请求");
    assert.equal(await page.getByRole("textbox", { name: "WebSocket URL" }).inputValue(), peer.url);
    assert.equal((await headersJson()).app_id, CREDS.appID);
    await page.getByRole("tab", { name: "Payload" }).click();
    assert.equal(await page.getByRole("textbox", { name: "text 文本" }).inputValue(), "今天天气");
    await openTab("配置");
    assert.equal(await page.getByPlaceholder("输入 ApiKey").inputValue(), CREDS.apiKey);
    await shot("history");
  });

  test("saves into a nested folder, searches, renames and deletes folders", async () => {
    await openTab("Collections");
    const tree = sidebar().getByRole("tree");
    await tree.getByText("Personal").waitFor();
    const prompt = async (label, answer) => {
      const field = page.getByRole("textbox", { name: label });
      await field.fill(answer);
      await field.press("Enter");
    };
    const menu = async (name, item) => {
      await sidebar().getByRole("treeitem", { name }).first().hover();
      await sidebar()
        .getByRole("button", { name: `${name} 操作` })
        .click();
      await page.getByRole("menuitem", { name: item }).click();
    };

    await menu("Personal", "新建文件夹");
    await prompt("请输入文件夹名称:", "Outer");
    await tree.getByText("Outer").waitFor();
    await menu("Outer", "新建文件夹");
    await prompt("请输入文件夹名称:", "Inner");
    await tree.getByText("Inner").waitFor();

    await headerBar().getByRole("button", { name: "保存" }).click();
    const dialog = page.getByRole("dialog", { name: "保存请求到集合" });
    assert.equal(await dialog.getByPlaceholder("输入请求名称").inputValue(), "E2E 请求");
    await dialog.getByRole("treeitem", { name: "Inner" }).click();
    await dialog.getByRole("button", { name: "保存" }).click();
    await toast("保存成功").waitFor();
    await dialog.waitFor({ state: "detached" });

    await sidebar().getByRole("button", { name: "刷新" }).click();
    await tree.getByText("E2E 请求").waitFor();
    const count = sidebar().locator(".panel__header .tv-badge");
    assert.equal(await count.textContent(), "1");

    await sidebar().getByRole("textbox", { name: "搜索集合" }).fill("e2e");
    await shot("collections-search");
    assert.deepEqual(await tree.locator(".tv-tree__name").allTextContents(), [
      "Personal",
      "Outer",
      "Inner",
      "E2E 请求",
    ]);
    assert.equal(await count.textContent(), "1");
    await sidebar().getByRole("textbox", { name: "搜索集合" }).fill("");

    await menu("Inner", "重命名");
    await prompt("请输入新名称:", "Renamed");
    await tree.getByText("Renamed").waitFor();
    await sidebar().getByRole("button", { name: "刷新" }).click();
    await tree.getByText("Renamed").waitFor();

    await menu("Outer", "删除");
    const confirm = page.getByRole("dialog", { name: "删除节点" });
    await confirm.getByText('确定删除 "Outer" 吗？').waitFor();
    await confirm.getByRole("button", { name: "确定" }).click();
    await tree.getByText("Outer").waitFor({ state: "detached" });
    await sidebar().getByRole("button", { name: "刷新" }).click();
    await tree.getByText("Shared").waitFor();
    assert.equal(await tree.getByText("Outer").count(), 0);
    assert.equal(await count.textContent(), "0");
  });

  test("saves, loads and deletes a credential set", async () => {
    await openTab("配置");
    await sidebar().getByRole("button", { name: "保存" }).click();
    const dialog = page.getByRole("dialog", { name: "保存配置" });
    const name = dialog.getByPlaceholder("输入配置名称");
    assert.equal(await name.inputValue(), CREDS.appID);
    await name.fill("e2e set");
    await name.press("Enter");
    await toast("保存成功").waitFor();
    const saved = sidebar().getByRole("list", { name: "已保存配置" });
    await saved.getByText("e2e set").waitFor();
    assert.equal(await saved.getByText("E2", { exact: true }).count(), 1);

    await page.getByPlaceholder("输入 AppID").fill("someone-else");
    await page.getByPlaceholder("输入 ApiSecret").fill("");
    await saved.getByText("e2e set").click();
    await toast("已加载: e2e set").waitFor();
    assert.equal(await page.getByPlaceholder("输入 AppID").inputValue(), CREDS.appID);
    assert.equal(await page.getByPlaceholder("输入 ApiSecret").inputValue(), CREDS.apiSecret);
    assert.equal(await page.getByPlaceholder("输入 ApiSecret").getAttribute("type"), "password");
    await shot("credentials");

    await saved.getByText("e2e set").hover();
    await saved.getByRole("button", { name: "删除 e2e set", exact: true }).click();
    await page.getByRole("dialog", { name: "删除系统配置" }).getByRole("button", { name: "确定" }).click();
    await sidebar().getByText("暂无配置，保存后可快速切换").waitFor();
  });

  test("replays a logged request by its SID", async () => {
    const urlBefore = await page.getByRole("textbox", { name: "WebSocket URL" }).inputValue();
    await headerBar().getByRole("button", { name: "SID 复现" }).click();
    const dialog = page.getByRole("dialog", { name: "按 SID 复现" });
    const field = dialog.getByRole("textbox");
    await field.fill("no-such-sid");
    await field.press("Enter");
    await toast("加载失败: 未找到 sid=no-such-sid 的 ovix-api 日志").waitFor({ timeout: 20000 });
    assert.ok(await dialog.isVisible());

    await field.fill(`  ${SID} `);
    await dialog.getByRole("button", { name: "加载请求" }).click();
    await toast(`已加载: ${SID}`).waitFor({ timeout: 20000 });
    await dialog.waitFor({ state: "detached" });

    const query = logSearch.queries.at(-1);
    assert.equal(query.method, "POST");
    assert.match(decodeURIComponent(query.url), /^\/ovix-api\*\/_search$/);
    assert.equal(JSON.parse(query.body).query.term["Msg.sid.keyword"], SID);

    assert.equal(await page.getByRole("textbox", { name: "请求名称" }).inputValue(), `复现: ${SID}`);
    assert.equal(await page.getByRole("textbox", { name: "WebSocket URL" }).inputValue(), urlBefore);
    await openTab("配置");
    assert.equal(await page.getByPlaceholder("输入 AppID").inputValue(), "replay-app");
    assert.equal(await page.getByPlaceholder("输入 ApiKey").inputValue(), "replay-key");
    assert.equal(await page.getByPlaceholder("输入 ApiSecret").inputValue(), "replay-secret");
    const headers = await headersJson();
    assert.equal(headers.uid, "replay-uid");
    assert.equal(headers.status, 3);
    assert.equal(headers.app_id, "replay-app");
    await page.getByRole("tab", { name: "Parameters" }).click();
    const parameters = JSON.parse(await page.getByRole("textbox", { name: "Parameters JSON" }).inputValue());
    assert.deepEqual(parameters, { nlp: { new_session: "true" } });
    await page.getByRole("tab", { name: "Payload" }).click();
    assert.equal(await page.getByRole("textbox", { name: "text 文本" }).inputValue(), "replayed text");
    await shot("replay");
  });

  test("keeps only the visible rows of 10,000 replies in the page", async () => {
    await page.getByRole("textbox", { name: "WebSocket URL" }).fill(peer.url);
    await openTab("配置");
    await page.getByPlaceholder("输入 ApiKey").fill(CREDS.apiKey);
    await page.getByPlaceholder("输入 ApiSecret").fill(CREDS.apiSecret);
    await page.getByRole("tab", { name: "Payload" }).click();
    await page.getByRole("textbox", { name: "text 文本" }).fill("flood");
    const started = Date.now();
    await headerBar().getByRole("button", { name: "发送" }).click();
    await page.getByText(`${FLOOD + 3} 条消息`).waitFor({ timeout: 120000 });
    const elapsed = Date.now() - started;
    const rendered = await page.locator(".msg-row").count();
    assert.ok(rendered < 60, `${rendered} rows in the page`);
    // The list follows the log to its end.
    await page.locator(".msg-row__preview", { hasText: `line ${FLOOD - 1}` }).waitFor();
    console.log(`# ${FLOOD} replies logged in ${elapsed} ms with ${rendered} rows in the page`);
    await shot("flood");
    await headerBar().getByRole("button", { name: "断开" }).click();
    assert.deepEqual(pageErrors, []);
  });
});
