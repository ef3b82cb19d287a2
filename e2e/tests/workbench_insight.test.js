// What the workbench tells about a connection and its replies, driven in
// Chromium against the real program in browser mode: the signing tab, a
// handshake a loopback server refuses with 401, the time each reply took,
// and search, key paths and comparing over a log of 10,000 replies.
//
// Besides what the user sees, the test measures how smooth the log stays:
// the page's long tasks while searching, reading key paths and comparing,
// printed and written to artifacts/workbench-insight-longtasks.json. None of
// those steps may hold the page for more than 100 ms.
import { test, before, after, beforeEach, describe } from "node:test";
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import http from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { WebSocketServer } from "ws";
import { startApp, makeHome } from "../lib/app.js";
import { launchBrowser } from "../lib/browser.js";
import { LONG_TASK_RECORDER, longTaskLog } from "../lib/long_tasks.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const LIFETIME_MS = 280000;
const LONG_TASK_LIMIT_MS = 100;

const CREDS = { appID: "insight-app", apiKey: "insight-key-01", apiSecret: "insight-secret-0001" };
const FLOOD = 10000;
// Delays before each reply to a "timed" request, in milliseconds.
const REPLY_DELAYS = [80, 200, 350];
const sid = (i) => `sid-${String(i).padStart(5, "0")}`;

const floodReply = (i) => ({
  header: { code: 0, sid: sid(i), status: 1 },
  data: { items: [`item-${i}-0`, `item-${i}-1`, `item-${i}-2`], result: { text: `answer ${i}` } },
});

// Two large replies that differ in three values, for the comparison.
const BIG_ITEMS = 1500;
const CHANGED_ITEMS = [10, 700, 1400];
const bigReply = (version) => ({
  header: { code: 0, sid: `big-${version}`, status: 2 },
  data: {
    kind: "big-reply",
    items: Array.from({ length: BIG_ITEMS }, (_, i) => ({
      id: i,
      name: `entry ${i}`,
      score: version === "b" && CHANGED_ITEMS.includes(i) ? i + 0.5 : i,
    })),
  },
});

// A WebSocket peer. A request whose text is "timed" gets three replies after
// the delays above; "flood" gets the two large replies and then 10,000 small
// ones. It remembers the URLs it was opened with and stops by itself.
async function startPeer() {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((resolve) => server.once("listening", resolve));
  const upgrades = [];
  server.on("connection", (socket, req) => {
    upgrades.push(req.url);
    socket.on("message", (data) => {
      const frame = JSON.parse(data.toString());
      const text = Buffer.from(frame.payload?.text?.text ?? "", "base64").toString();
      if (text === "timed") {
        REPLY_DELAYS.forEach((delay, i) =>
          setTimeout(() => socket.send(JSON.stringify({ header: { code: 0, sid: `timed-${i}` } })), delay),
        );
      } else if (text === "flood") {
        socket.send(JSON.stringify(bigReply("a")));
        socket.send(JSON.stringify(bigReply("b")));
        for (let i = 0; i < FLOOD; i++) socket.send(JSON.stringify(floodReply(i)));
      }
    });
  });
  const timer = setTimeout(() => server.close(), LIFETIME_MS);
  return {
    url: `ws://127.0.0.1:${server.address().port}/v2.1/nevo/ws`,
    upgrades,
    close() {
      clearTimeout(timer);
      for (const client of server.clients) client.terminate();
      server.close();
    },
  };
}

const REFUSAL_BODY = '{"message":"HMAC signature cannot be verified"}';

// A server that refuses every WebSocket handshake with 401, a body and a
// Date header an hour ahead of ours, as a service does when the client's
// clock is an hour behind.
async function startRefuser() {
  const requests = [];
  const server = http.createServer((req, res) => res.writeHead(404).end());
  server.on("upgrade", (req, socket) => {
    requests.push(req.url);
    const date = new Date(Date.now() + 3600 * 1000).toUTCString();
    socket.end(
      "HTTP/1.1 401 Unauthorized\r\n" +
        `Date: ${date}\r\n` +
        "Content-Type: application/json\r\n" +
        `Content-Length: ${Buffer.byteLength(REFUSAL_BODY)}\r\n` +
        "Connection: close\r\n\r\n" +
        REFUSAL_BODY,
    );
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const timer = setTimeout(() => server.close(), LIFETIME_MS);
  return {
    url: `ws://127.0.0.1:${server.address().port}/v2.1/nevo/ws`,
    requests,
    close() {
      clearTimeout(timer);
      server.closeAllConnections();
      server.close();
    },
  };
}

describe("workbench insight", () => {
  let home;
  let app;
  let peer;
  let refuser;
  let browser;
  let page;
  let longTasks;
  const pageErrors = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    peer = await startPeer();
    refuser = await startRefuser();
    home = makeHome();
    app = await startApp({ home: home.dir });
    browser = await launchBrowser();
    await browser.context.addInitScript(LONG_TASK_RECORDER);
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    page = await browser.context.newPage();
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    longTasks = longTaskLog(page, join(artifacts, "workbench-insight-longtasks.json"));
    await page.goto(app.url);
    await page.getByRole("button", { name: "SID 复现" }).waitFor({ timeout: 15000 });

    await sidebar().getByRole("tab", { name: "配置" }).click();
    await page.getByPlaceholder("输入 AppID").fill(CREDS.appID);
    await page.getByPlaceholder("输入 ApiKey").fill(CREDS.apiKey);
    await page.getByPlaceholder("输入 ApiSecret").fill(CREDS.apiSecret);
  });

  beforeEach(async () => {
    for (let i = 0; i < 3 && (await page.getByRole("dialog").count()) > 0; i++) await page.keyboard.press("Escape");
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    peer?.close();
    refuser?.close();
    home?.remove();
    longTasks?.write();
  });

  const sidebar = () => page.getByRole("complementary", { name: "资源库" });
  const headerBar = () => page.locator(".request-bar");
  const urlField = () => page.getByRole("textbox", { name: "WebSocket URL" });
  const rowWith = (text) => page.locator(".msg-row", { hasText: text });
  const searchField = () => page.getByRole("textbox", { name: "搜索消息" });
  const matchCount = () => page.getByLabel("匹配数");
  const countReads = (text) =>
    matchCount()
      .filter({ hasText: new RegExp(`^${text}$`) })
      .waitFor();
  // Each drawn reply's key path value beside the number the reply was sent
  // with, read from its preview.
  const keyPathValues = () =>
    page.locator(".msg-row").evaluateAll((rows) =>
      rows
        .map((r) => ({
          n: /"item-(\d+)-0"/.exec(r.querySelector(".msg-row__preview")?.textContent ?? "")?.[1],
          value: r.querySelector(".msg-row__keyval-value")?.textContent,
        }))
        .filter((r) => r.n !== undefined),
    );
  const scrollLogToEnd = () =>
    page.getByRole("list", { name: "消息列表" }).evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
  const shot = (name) => page.screenshot({ path: join(artifacts, `workbench-insight-${name}.png`) });
  const signingBlock = (title) => page.getByRole("region", { name: title }).locator("pre");
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  async function send(url, text) {
    await urlField().fill(url);
    await page.getByRole("tab", { name: "Payload" }).click();
    await page.getByRole("textbox", { name: "text 文本" }).fill(text);
    await headerBar().getByRole("button", { name: "发送" }).click();
  }

  test("the signing tab shows each step of the signing, follows the URL and hides the secret", async () => {
    await urlField().fill(peer.url);
    await page.getByRole("tab", { name: "签名" }).click();
    const host = new URL(peer.url).host;
    await page.waitForFunction(
      (h) => document.querySelector(".signing__text")?.textContent?.startsWith(`host: ${h}\n`),
      host,
    );
    const signedText = await signingBlock("签名原文").textContent();
    const authorization = await signingBlock("Authorization（解码后）").textContent();
    const finalUrl = await signingBlock("最终 URL").textContent();

    // The three lines, the signature over them with the secret, and the URL
    // carrying exactly what the tab shows.
    const [hostLine, dateLine, requestLine] = signedText.split("\n");
    assert.equal(hostLine, `host: ${host}`);
    assert.match(dateLine, /^date: \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} UTC$/);
    assert.equal(requestLine, "GET /v2.1/nevo/ws HTTP/1.1");
    const signature = createHmac("sha256", CREDS.apiSecret).update(signedText).digest("base64");
    assert.equal(
      authorization,
      `api_key="${CREDS.apiKey}", algorithm="hmac-sha256", headers="host date request-line", signature="${signature}"`,
    );
    const query = new URL(finalUrl).searchParams;
    assert.ok(finalUrl.startsWith(`${peer.url}?authorization=`), finalUrl);
    assert.equal(Buffer.from(query.get("authorization"), "base64").toString(), authorization);
    assert.equal(`date: ${query.get("date")}`, dateLine);
    assert.equal(query.get("host"), host);

    const panel = await page.locator(".signing").textContent();
    assert.ok(!panel.includes(CREDS.apiSecret), "the secret is not shown");
    assert.equal(await page.getByLabel("ApiSecret（已隐藏）").textContent(), "••••••••");

    await page.getByRole("button", { name: "复制签名原文" }).click();
    assert.equal(await clipboard(), signedText);
    await page.getByRole("button", { name: "复制最终 URL" }).click();
    assert.equal(await clipboard(), finalUrl);
    await shot("signing");

    // Live: another path is signed as it is typed.
    await urlField().fill(`${peer.url}2`);
    await page.getByRole("region", { name: "签名原文" }).getByText("GET /v2.1/nevo/ws2 HTTP/1.1").waitFor();
  });

  test("a refused handshake is explained: the status, the body and the clock's skew", async () => {
    await send(refuser.url, "refused");
    const explanation = rowWith("服务器拒绝了连接");
    await explanation.waitFor({ timeout: 60000 });
    await headerBar().getByRole("button", { name: "发送" }).waitFor();

    const failure = await rowWith("发送失败").locator(".msg-row__preview").textContent();
    assert.match(failure, /^发送失败: 连接失败: /);
    await explanation.locator(".msg-row__head").click();
    const lines = (await explanation.locator(".msg-row__text").textContent()).split("\n");
    assert.equal(lines[0], "服务器拒绝了连接: HTTP/1.1 401 Unauthorized");
    assert.equal(lines[1], `响应内容: ${REFUSAL_BODY}`);
    assert.match(
      lines[2],
      /^服务器时间: \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT（服务器比本机快 (59 分钟|1 小时)）$/,
    );
    assert.ok(
      lines.some((l) => /^提示: 本机时钟与服务器相差 (59 分钟|1 小时)，超过 5 分钟/.test(l)),
      lines.join("\n"),
    );
    // The refuser got a signed handshake.
    assert.ok(new URL(refuser.requests[0], "ws://x").searchParams.get("authorization"), refuser.requests[0]);
    await shot("refused");
  });

  test("each reply shows the time since the send, and the log the first and the last", async () => {
    await send(peer.url, "timed");
    await page.locator(".msg-row__preview", { hasText: "timed-2" }).waitFor({ timeout: 20000 });
    const figures = (await page.locator(".msg-row__elapsed").allTextContents()).map((t) =>
      Number(/^\+(\d+) ms$/.exec(t)[1]),
    );
    assert.equal(figures.length, REPLY_DELAYS.length);
    // The peer waited that long after the frame reached it, so no figure can
    // be smaller.
    figures.forEach((ms, i) => assert.ok(ms >= REPLY_DELAYS[i], `reply ${i}: ${ms} ms`));
    assert.deepEqual(
      [...figures].sort((a, b) => a - b),
      figures,
    );
    assert.equal(
      await page.getByLabel("回复用时").textContent(),
      `首个回复 ${figures[0]} ms · 最后回复 ${figures.at(-1)} ms`,
    );
    await shot("timing");
    await headerBar().getByRole("button", { name: "断开" }).click();
  });

  test("searches, reads key paths and compares replies in a log of 10,000, without long tasks", async (t) => {
    const total = FLOOD + 2 + 3;
    await longTasks.measure(
      t,
      "flood-arrives",
      () => send(peer.url, "flood"),
      () => page.getByText(`${total} 条消息`).waitFor({ timeout: 120000 }),
    );

    const typed = await longTasks.measure(
      t,
      "type-plain-search",
      () => searchField().pressSequentially("SID-0004", { delay: 40 }),
      () => countReads(`10 / ${total}`),
    );
    assert.equal(await matchCount().textContent(), `10 / ${total}`);
    const marks = await page.locator(".msg-row mark").allTextContents();
    assert.ok(marks.length > 0 && marks.every((m) => m === "sid-0004"), marks.join());
    await shot("search");

    const regex = await longTasks.measure(
      t,
      "regular-expression",
      () => searchField().fill('/"sid-000[0-4]\\d"/'),
      () => countReads(`50 / ${total}`),
    );

    await searchField().fill("/(sid/");
    await page
      .getByRole("alert")
      .getByText(/^正则表达式无效: /)
      .waitFor();
    assert.equal(await matchCount().count(), 0);

    const keyPath = await longTasks.measure(
      t,
      "key-path",
      () => searchField().fill("header.sid"),
      () => countReads(`${FLOOD + 2} / ${total}`),
    );
    const read = async () => {
      const rows = await keyPathValues();
      assert.ok(rows.length > 5, `${rows.length} rows`);
      return rows;
    };
    for (const { n, value } of await read()) assert.equal(value, `"${sid(Number(n))}"`);
    await scrollLogToEnd();
    await page.locator(".msg-row__keyval-value", { hasText: `"${sid(FLOOD - 1)}"` }).waitFor();
    await shot("key-path");

    await searchField().fill("data.items[2]");
    // The large replies hold a third item too.
    await countReads(`${FLOOD + 2} / ${total}`);
    for (const { n, value } of await read()) assert.equal(value, `"item-${n}-2"`);
    await searchField().fill("header.nope");
    await countReads(`0 / ${total}`);
    await page.getByText("没有匹配的消息").waitFor();

    // The two large replies, marked and compared.
    await searchField().fill("big-reply");
    await countReads(`2 / ${total}`);
    for (const row of await page.locator(".msg-row").all()) await row.getByRole("button", { name: "标记对比" }).click();
    const compare = await longTasks.measure(
      t,
      "compare-large-replies",
      () => page.getByRole("button", { name: "对比标记的消息" }).click(),
      () => page.getByRole("dialog", { name: "对比消息" }).locator(".diff__row").first().waitFor(),
    );
    const dialog = page.getByRole("dialog", { name: "对比消息" });
    assert.equal(
      await dialog.locator(".compare-dialog__summary").textContent(),
      `-${CHANGED_ITEMS.length + 1}+${CHANGED_ITEMS.length + 1} 行`,
    );
    await dialog.getByText("只看差异").click();
    const changed = await dialog
      .locator(".diff__row--changed")
      .evaluateAll((rows) =>
        rows.map((r) => Array.from(r.querySelectorAll(".diff__text"), (c) => c.textContent.trim())),
      );
    // The keys come sorted, so the items come before the header.
    assert.deepEqual(changed, [
      ...CHANGED_ITEMS.map((i) => [`"score": ${i}`, `"score": ${i + 0.5}`]),
      ['"sid": "big-a",', '"sid": "big-b",'],
    ]);
    await shot("compare");
    await page.keyboard.press("Escape");

    assert.ok((await page.locator(".msg-row").count()) < 60);
    await searchField().fill("");
    await headerBar().getByRole("button", { name: "断开" }).click();
    assert.deepEqual(pageErrors, []);

    for (const [name, figures] of Object.entries({ typed, regex, keyPath, compare })) {
      assert.ok(
        figures.longestTaskMs <= LONG_TASK_LIMIT_MS,
        `${name}: a task of ${figures.longestTaskMs} ms held the page`,
      );
    }
  });
});
