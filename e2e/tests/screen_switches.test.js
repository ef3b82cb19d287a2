// What the page keeps while the user moves between screens, in Chromium
// against the real program in browser mode: the replies of a connection that
// keeps answering, the request being edited, and an agent turn that ends
// while the chat is not shown (the stand-in SDK of lib/agent_home.js plays
// the turn).
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { WebSocketServer } from "ws";
import { placeAgent } from "../lib/agent_home.js";
import { makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";
import { launchBrowser, openWorkbench } from "../lib/browser.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const LIFETIME_MS = 120000;
const REPLY_EVERY_MS = 100;
const REPLIES = 30; // one every 100 ms for 3 s

const CREDS = { appID: "switch-app", apiKey: "switch-key-0001", apiSecret: "switch-secret-0001" };
const EDITED_UID = "uid-edited-before-switching";

// A WebSocket peer that answers a request frame with one JSON frame every
// 100 ms for 3 s, each numbered, and says when it has sent the last.
async function startSlowPeer() {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((resolve) => server.once("listening", resolve));
  const received = [];
  let sent = 0;
  let finish;
  const finished = new Promise((resolve) => (finish = resolve));
  server.on("connection", (socket) => {
    socket.on("message", (data) => {
      received.push(JSON.parse(data.toString()));
      const timer = setInterval(() => {
        sent++;
        socket.send(JSON.stringify({ seq: sent }));
        if (sent === REPLIES) {
          clearInterval(timer);
          finish();
        }
      }, REPLY_EVERY_MS);
      socket.on("close", () => clearInterval(timer));
    });
  });
  const lifetime = setTimeout(() => server.close(), LIFETIME_MS);
  return {
    url: `ws://127.0.0.1:${server.address().port}/v2.1/nevo/ws`,
    received,
    finished,
    get sent() {
      return sent;
    },
    close() {
      clearTimeout(lifetime);
      for (const client of server.clients) client.terminate();
      server.close();
    },
  };
}

// A turn of the stand-in SDK: half an answer, a pause long enough to leave
// the chat, and the other half.
const FIRST_HALF = "The first half, streamed while the chat is shown. ";
const SECOND_HALF = "The second half, streamed while another screen is.";
const delta = (text) => ({
  yield: { type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text } } },
});
const TURN = JSON.stringify({
  steps: [
    { yield: { type: "system", subtype: "init", session_id: "sdk-switch-turn", slash_commands: [], skills: [] } },
    delta(FIRST_HALF),
    { sleep: 2500 },
    delta(SECOND_HALF),
    { yield: { type: "result", subtype: "success", result: FIRST_HALF + SECOND_HALF } },
  ],
});

describe("screen switches", () => {
  let home;
  let app;
  let bridge;
  let peer;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    home = makeHome();
    placeAgent(home.dir);
    peer = await startSlowPeer();
    app = await startApp({ home: home.dir, cwd: home.dir });
    bridge = openBridge(app);
    await bridge.opened;
    browser = await launchBrowser();
    page = await openWorkbench(browser, app.url, pageErrors);
  });

  after(async () => {
    bridge?.close();
    await browser?.close();
    await app?.stop();
    peer?.close();
    home?.remove();
  });

  const shot = (name) => page.screenshot({ path: join(artifacts, `switches-${name}.png`) });
  const nav = (name) => page.getByRole("navigation").getByRole("button", { name });
  const sidebar = () => page.getByRole("complementary", { name: "资源库" });
  const urlField = () => page.getByRole("textbox", { name: "WebSocket URL" });
  const chat = () => page.getByRole("region", { name: "对话" });

  test("replies that arrive while the library and the agent are shown are all logged, in order, and the edits stay", async () => {
    await sidebar().getByRole("tab", { name: "配置" }).click();
    await page.getByPlaceholder("输入 AppID").fill(CREDS.appID);
    await page.getByPlaceholder("输入 ApiKey").fill(CREDS.apiKey);
    await page.getByPlaceholder("输入 ApiSecret").fill(CREDS.apiSecret);
    await page.getByRole("textbox", { name: "请求名称" }).fill("切换屏幕");
    await urlField().fill(peer.url);
    await page.getByRole("textbox", { name: "uid 的值" }).fill(EDITED_UID);

    await page.locator(".request-bar").getByRole("button", { name: "发送" }).click();
    await page.getByText("已连接").waitFor({ timeout: 20000 });
    await page.locator(".msg-row__preview", { hasText: '"seq": 1' }).waitFor({ timeout: 10000 });

    // The library's history, then the agent screen and back, twice, while
    // the peer keeps answering: some replies arrive while the workbench is
    // not shown at all.
    await sidebar().getByRole("tab", { name: "历史" }).click();
    await sidebar().getByText("历史记录").waitFor();
    await sleep(300);
    const sentWhenLeaving = peer.sent;
    await nav("Agent").click();
    await chat().waitFor();
    await sleep(700);
    await nav("Torvane").click();
    const sentWhenBack = peer.sent;
    await urlField().waitFor();
    await sleep(300);
    await nav("Agent").click();
    await chat().waitFor();
    await sleep(700);
    await nav("Torvane").click();
    assert.ok(sentWhenLeaving < REPLIES && sentWhenBack > sentWhenLeaving, `${sentWhenLeaving}, ${sentWhenBack}`);

    await peer.finished;
    await page.getByText(`${REPLIES + 3} 条消息`).waitFor({ timeout: 10000 });
    await shot("replies");

    // Every reply, in the order sent: the exported log holds all entries,
    // whatever rows the list draws.
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "导出消息" }).click(),
    ]);
    // An entry is "[time] [TYPE] content"; a JSON reply's content spans lines.
    const exported = readFileSync(await download.path(), "utf8");
    const entries = exported.split(/\n(?=\[[^\]\n]+\] \[(?:INFO|SEND|RECEIVE|ERROR)\] )/);
    const replies = entries
      .filter((e) => / \[RECEIVE\] /.test(e))
      .map((e) => JSON.parse(e.replace(/^[^\n]*?\[RECEIVE\] /, "")));
    assert.equal(entries.length, REPLIES + 3, exported);
    assert.deepEqual(
      replies,
      Array.from({ length: REPLIES }, (_, i) => ({ seq: i + 1 })),
    );
    assert.equal(await page.getByText("已连接").count(), 1);

    // The request as the user left it.
    assert.equal(await urlField().inputValue(), peer.url);
    assert.equal(await page.getByRole("textbox", { name: "请求名称" }).inputValue(), "切换屏幕");
    const headers = JSON.parse(await page.getByRole("textbox", { name: "Headers JSON" }).inputValue());
    assert.equal(headers.uid, EDITED_UID);
    assert.equal(headers.app_id, CREDS.appID);
    await sidebar().getByRole("tab", { name: "配置" }).click();
    assert.equal(await page.getByPlaceholder("输入 ApiSecret").inputValue(), CREDS.apiSecret);
    assert.equal(peer.received[0].header.uid, EDITED_UID);

    await page.locator(".request-bar").getByRole("button", { name: "断开" }).click();
    await page.getByText("未连接").waitFor();
  });

  test("an agent turn left mid-way is complete, without its caret, when the chat is shown again", async () => {
    await nav("Agent").click();
    await chat().getByText("选择一个会话或创建新会话").waitFor({ timeout: 30000 });
    await page.getByRole("complementary", { name: "会话列表" }).getByRole("button", { name: "新建会话" }).click();
    const composer = chat().getByRole("textbox", { name: "消息" });
    await composer.fill(TURN);
    await composer.press("Enter");

    const answer = chat().locator(".chat-bubble--assistant").last();
    await answer.getByText(FIRST_HALF.trim()).waitFor({ timeout: 15000 });
    assert.equal(await answer.locator(".chat-caret").count(), 1);
    await shot("agent-mid-turn");

    // Away while the rest of the turn arrives; back once the program says
    // the turn is over.
    await nav("Torvane").click();
    await urlField().waitFor();
    const deadline = Date.now() + 20000;
    for (;;) {
      const [session] = (await bridge.call("ListAgentSessions")).result;
      if (session.status === "idle") break;
      assert.ok(Date.now() < deadline, `the turn has not ended: ${session.status}`);
      await sleep(200);
    }
    await nav("Agent").click();

    await chat().locator(".chat-header .tv-badge", { hasText: "空闲" }).waitFor({ timeout: 5000 });
    const shown = chat().locator(".chat-bubble--assistant").last();
    assert.equal(await shown.textContent(), FIRST_HALF + SECOND_HALF);
    assert.equal(await chat().locator(".chat-caret").count(), 0);
    assert.equal(await chat().getByRole("textbox", { name: "消息" }).isDisabled(), false);
    await shot("agent-after-turn");
    assert.deepEqual(pageErrors, []);
  });
});
