// The agent chat screen in Chromium against the real program in browser mode.
// The program runs the real bridge script with the stand-in SDK (see
// lib/agent_home.js); each message the test sends is a script of SDK messages
// that the stand-in plays, with pauses where the test watches a turn run.
//
// Besides checking what the user sees, the test measures how smooth a long
// chat stays: it records the page's long tasks while a session of 2,000
// stored messages opens and while an answer streams into it, prints the
// longest and writes them to artifacts/agent-longtasks.json.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { conversation, placeAgent, say, writeStoredMessages } from "../lib/agent_home.js";
import { makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";
import { launchBrowser } from "../lib/browser.js";
import { LONG_TASK_RECORDER, longTaskLog } from "../lib/long_tasks.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const LONG_CHAT = 2000;
const STREAMED_PIECES = 120;

// A login shell that never answers: the program gives each try of the
// Claude variable lookup two seconds, so the warm-up lasts long enough for
// the page to show it.
function placeSlowLoginShell(home) {
  const path = join(home, "slow-login-shell");
  writeFileSync(path, "#!/bin/sh\nexec sleep 30\n");
  chmodSync(path, 0o755);
  return path;
}

const script = (steps) => JSON.stringify({ steps });
const isTextDelta = (m) =>
  m.type === "stream_event" && m.event.type === "content_block_delta" && "text" in m.event.delta;
// The steps of streamed messages with a pause after each piece of text.
const paced = (messages, ms) =>
  messages.flatMap((m) => (isTextDelta(m) ? [{ yield: m }, { sleep: ms }] : [{ yield: m }]));

const FINAL_ANSWER = "I read the file.\n```txt\nline one\nline two\n```\nDone.";

// A turn that streams some text, reads a file with a pause while the tool
// runs, and ends with a fenced block.
const toolTurn = conversation("sdk-tool-turn");
const TOOL_TURN = script([
  ...say(toolTurn.init({ slashCommands: ["clear", "/review"] })),
  ...paced(
    toolTurn.reply([
      { text: ["Let me look at ", "the file."] },
      { toolUse: { id: "toolu_read", name: "Read", input: { file_path: "notes.txt" } } },
    ]),
    400,
  ),
  { sleep: 2500 },
  ...say(toolTurn.toolResults({ toolUseId: "toolu_read", content: "line one\nline two" })),
  { sleep: 400 },
  ...say(...toolTurn.reply([{ text: ["\n" + FINAL_ANSWER] }]), toolTurn.result(FINAL_ANSWER)),
]);

// A turn that pauses long enough to be cancelled; a cancelled turn ends only
// once the pause is over.
const longTurn = conversation("sdk-long-turn");
const LONG_TURN = script([
  ...say(longTurn.init(), ...longTurn.reply([{ text: ["Working on it"] }])),
  { sleep: 6000 },
  ...say(longTurn.result("never seen")),
]);

// A turn that streams many small pieces of text.
const streamingTurn = conversation("sdk-streaming-turn");
const STREAMING_TURN = script([
  ...say(streamingTurn.init()),
  ...paced(streamingTurn.reply([{ text: Array.from({ length: STREAMED_PIECES }, (_, i) => `word${i} `) }]), 15),
  ...say(streamingTurn.result("streamed")),
]);

// Stored messages of a long chat, in the program's format: user questions,
// tool messages and answers, some with fenced blocks.
function longChat(sessionId) {
  const start = Date.parse("2026-01-05T09:00:00Z");
  const messages = [];
  for (let i = 0; i < LONG_CHAT; i++) {
    const at = new Date(start + i * 1000);
    const base = { id: String(BigInt(at.getTime()) * 1000000n + BigInt(i)), sessionId };
    const timestamp = at.toISOString();
    if (i % 4 === 0)
      messages.push({ ...base, role: "user", content: `Question ${i}: what does step ${i} do?`, timestamp });
    else if (i % 4 === 1)
      messages.push({
        ...base,
        role: "tool",
        content: "",
        toolCalls: [{ toolName: "Read", input: "", output: `file ${i}`, status: "finished" }],
        timestamp,
      });
    else if (i % 4 === 2)
      messages.push({
        ...base,
        role: "assistant",
        content: `Step ${i} reads the input and writes the result.\n\`\`\`ts\nconst step${i} = run(${i});\nexport default step${i};\n\`\`\`\nThat is all.`,
        timestamp,
      });
    else
      messages.push({
        ...base,
        role: "assistant",
        content: `message ${i}: a short answer with two lines.\nSecond line.`,
        timestamp,
      });
  }
  return messages;
}

describe("agent chat screen", () => {
  let home;
  let app;
  let bridge;
  let browser;
  let page;
  let longTasks;
  const pageErrors = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    home = makeHome();
    placeAgent(home.dir);
    // The browser first, so that the page opens while the agent still warms up.
    browser = await launchBrowser();
    await browser.context.addInitScript(LONG_TASK_RECORDER);
    page = await browser.context.newPage();
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    longTasks = longTaskLog(page, join(artifacts, "agent-longtasks.json"));
    app = await startApp({ home: home.dir, cwd: home.dir, env: { SHELL: placeSlowLoginShell(home.dir) } });
    bridge = openBridge(app);
    await bridge.opened;
    await page.goto(app.url);
  });

  after(async () => {
    bridge?.close();
    await browser?.close();
    await app?.stop();
    home?.remove();
    longTasks?.write();
  });

  const shot = (name) => page.screenshot({ path: join(artifacts, `agent-${name}.png`) });
  const sessions = () => page.getByRole("complementary", { name: "会话列表" });
  const sessionRow = (title) => sessions().locator(".session-row", { hasText: title });
  const chat = () => page.getByRole("region", { name: "对话" });
  const statusBadge = (label) => chat().locator(".chat-header .tv-badge", { hasText: label });
  const messageRows = () => chat().getByRole("listitem");
  const composer = () => chat().getByRole("textbox", { name: "消息" });
  const listSessions = async () => (await bridge.call("ListAgentSessions")).result;
  const openAgentScreen = () => page.getByRole("navigation").getByRole("button", { name: "Agent" }).click();

  async function send(text) {
    await composer().fill(text);
    await composer().press("Enter");
  }

  test("shows the warm-up, then creates a session in the home directory", async () => {
    await openAgentScreen();
    await chat().getByText("Agent 正在准备中...").waitFor({ timeout: 10000 });
    assert.equal(await sessions().getByRole("button", { name: "新建会话" }).isDisabled(), true);
    await shot("warming");

    await chat().getByText("选择一个会话或创建新会话").waitFor({ timeout: 30000 });
    await sessions().getByRole("button", { name: "新建会话" }).click();
    await statusBadge("空闲").waitFor();
    assert.equal(await chat().getByText("Claude").count(), 1);
    assert.equal(
      await chat()
        .getByRole("button", { name: `工作目录 ${home.dir}` })
        .count(),
      1,
    );
    assert.equal(await chat().getByText("发送消息开始对话").count(), 1);
    const dirName = home.dir.split("/").pop();
    assert.match(await sessionRow("新会话").textContent(), new RegExp(`新会话${dirName}刚刚`));
    assert.equal(await composer().getAttribute("placeholder"), "输入消息，Enter 发送，Shift+Enter 换行");

    // Browser mode has no folder chooser: the path is asked for in the page.
    const project = join(home.dir, "project");
    mkdirSync(project);
    await chat()
      .getByRole("button", { name: `工作目录 ${home.dir}` })
      .click();
    const field = page.getByRole("textbox", { name: "请输入工作目录路径:" });
    await field.fill(project);
    await field.press("Enter");
    await chat()
      .getByRole("button", { name: `工作目录 ${project}` })
      .waitFor();
    const [stored] = await listSessions();
    assert.equal(stored.workingDirectory, project);
    await sessionRow("新会话").getByText("project").waitFor();
    await shot("new-session");
  });

  test("streams an answer with a tool call card, then finishes", async () => {
    await send(TOOL_TURN);
    await statusBadge("运行中").waitFor();
    assert.equal(await composer().isDisabled(), true);
    assert.equal(await composer().getAttribute("placeholder"), "Agent 运行中...");

    const answer = messageRows().last();
    await answer.getByText("Let me look at the file.").waitFor();
    const card = answer.getByRole("button", { name: /Read/ });
    await card.getByText("running").waitFor();
    assert.equal(await answer.locator(".chat-caret").count(), 1);
    await shot("streaming");

    await card.getByText("done").waitFor({ timeout: 10000 });
    await statusBadge("空闲").waitFor({ timeout: 10000 });
    assert.equal(await answer.locator(".chat-caret").count(), 0);
    assert.equal(await chat().getByRole("button", { name: "中断" }).count(), 0);
    assert.equal(await answer.locator("pre.chat-code").textContent(), "line one\nline two\n");

    await card.click();
    assert.equal(await answer.locator(".tool-card__text").first().textContent(), '{"file_path":"notes.txt"}');
    assert.equal(await answer.locator(".tool-card__text").last().textContent(), "line one\nline two");
    await chat().getByRole("button", { name: "Slash commands" }).click();
    assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["/clear", "/review"]);
    await shot("turn-done");
    await page.keyboard.press("Escape");

    const [stored] = await listSessions();
    assert.equal(stored.status, "idle");
    assert.equal(stored.agentSessionId, "sdk-tool-turn");
  });

  test("shows the stored messages after the page is reloaded", async () => {
    await page.reload();
    await openAgentScreen();
    await sessionRow("新会话").locator(".session-row__main").click();
    await statusBadge("空闲").waitFor();
    await chat().locator(".chat-bubble--assistant", { hasText: "I read the file." }).waitFor();
    // The stored chat: the question and the final answer; the tool's record
    // is not a message of its own.
    const rows = await messageRows().allTextContents();
    assert.equal(rows.length, 2, rows.join(" | "));
    assert.equal(rows[0], TOOL_TURN);
    assert.equal(rows[1], "I read the file.\nline one\nline two\n\nDone.");
    await shot("reloaded");
  });

  test("cancelling a running turn shows it interrupted, then idle", async () => {
    await send(LONG_TURN);
    await statusBadge("运行中").waitFor();
    await messageRows().last().getByText("Working on it").waitFor();
    await chat().getByRole("button", { name: "中断" }).click();
    await statusBadge("已中断").waitFor();
    assert.equal((await listSessions())[0].status, "interrupted");
    await shot("interrupted");

    await statusBadge("空闲").waitFor({ timeout: 15000 });
    assert.equal(await messageRows().last().locator(".chat-caret").count(), 0);
    assert.equal((await listSessions())[0].status, "idle");
  });

  test("a chat of 2,000 stored messages opens and streams without long stalls", async (t) => {
    const created = (await bridge.call("CreateAgentSession", [{ workingDirectory: home.dir }])).result;
    await bridge.call("UpdateAgentSessionTitle", [created.id, "Long chat"]);
    writeStoredMessages(home.dir, created.id, longChat(created.id));

    // Coming back to the screen reads the session list again.
    await page.getByRole("navigation").getByRole("button", { name: "Torvane" }).click();
    await openAgentScreen();
    const last = `message ${LONG_CHAT - 1}: a short answer with two lines.`;
    await longTasks.measure(
      t,
      "open-2000-message-session",
      () => sessionRow("Long chat").locator(".session-row__main").click(),
      () => chat().getByText(last).waitFor({ timeout: 30000 }),
    );
    const drawn = await messageRows().count();
    assert.ok(drawn < 100, `${drawn} rows drawn`);
    t.diagnostic(`${LONG_CHAT} stored messages, ${drawn} rows drawn`);
    await shot("long-chat");

    await longTasks.measure(
      t,
      "stream-into-2000-message-session",
      () => send(STREAMING_TURN),
      async () => {
        await statusBadge("空闲").waitFor({ timeout: 60000 });
      },
    );
    const streamed = Array.from({ length: STREAMED_PIECES }, (_, i) => `word${i} `).join("");
    assert.equal(await messageRows().last().locator(".chat-bubble").textContent(), streamed);
    await shot("long-chat-streamed");
  });

  test("folds the session list to status dots and back", async () => {
    await sessions().getByRole("button", { name: "收起会话列表" }).click();
    await sessions().getByRole("button", { name: "Long chat" }).waitFor();
    assert.equal(await sessions().getByText("Sessions").count(), 0);
    await shot("collapsed");
    await sessions().getByRole("button", { name: "展开会话列表" }).click();
    await sessions().getByText("Sessions").waitFor();
  });

  test("renames and deletes sessions", async () => {
    const row = sessionRow("Long chat");
    await row.hover();
    await row.getByRole("button", { name: "重命名会话" }).click();
    const field = page.getByRole("textbox", { name: "请输入会话名称:" });
    assert.equal(await field.inputValue(), "Long chat");
    await field.fill("  Archived chat  ");
    await page.getByRole("button", { name: "确定" }).click();
    await sessionRow("Archived chat").waitFor();
    assert.deepEqual(
      (await listSessions()).map((s) => s.title),
      ["新会话", "Archived chat"],
    );
    await shot("renamed");

    // The open session goes, and the chat with it.
    const archived = sessionRow("Archived chat");
    await archived.hover();
    await archived.getByRole("button", { name: "删除会话" }).click();
    await chat().getByText("选择一个会话或创建新会话").waitFor();
    assert.equal(await sessionRow("Archived chat").count(), 0);
    assert.deepEqual(
      (await listSessions()).map((s) => s.title),
      ["新会话"],
    );

    const first = sessionRow("新会话");
    await first.hover();
    await first.getByRole("button", { name: "删除会话" }).click();
    await sessions().getByText("创建一个新会话开始使用 Agent").waitFor();
    assert.deepEqual(await listSessions(), []);
    await shot("deleted");
    assert.deepEqual(pageErrors, []);
  });
});
