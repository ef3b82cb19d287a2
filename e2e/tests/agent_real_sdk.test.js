// The coding agent with the real Claude Agent SDK and its native program
// (the versions in agent/node_modules), in the chat screen in Chromium,
// against a loopback stand-in of the model's API (lib/model_api.js) that
// streams a text, asks for one Bash call and then answers. It checks that
// the answer streams in several pieces, that the command runs in the
// session's directory and its output shows on the tool card, that the turn
// completes, and that a second message resumes the same conversation.
//
// It also reports what the native program asked of the API (written to
// artifacts/model-api-requests.json) and how long the first piece of text
// took from the send to the page, beside how long the stand-in took to be
// asked and to answer.
//
// The native program refuses to skip its permission prompts for root
// ("--dangerously-skip-permissions cannot be used with root/sudo
// privileges"), and the agent runs with them skipped. Run as root (as CI
// does), the test therefore starts the program as the unprivileged user
// nobody, with a home directory that user owns; everything the program and
// its agent need is placed there or readable by everyone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chownSync,
  copyFileSync,
  linkSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { dirname, join } from "node:path";
import { placeAgentWithRealSdk } from "../lib/agent_home.js";
import { binary, makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";
import { launchBrowser } from "../lib/browser.js";
import { outline, startModelApi } from "../lib/model_api.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const DUMMY_KEY = "sk-ant-standin-0000000000000000";
const FIRST = "Where am I working? Run pwd.";
const SECOND = "What did the command print?";
const TOOL_USE_ID = "toolu_standin_pwd";

// The user the program runs as: nobody when the test runs as root.
function unprivilegedUser() {
  if (process.getuid() !== 0) return null;
  const id = (flag) => Number(execFileSync("id", [flag, "nobody"], { encoding: "utf8" }).trim());
  return { uid: id("-u"), gid: id("-g") };
}

// Gives the user every directory below `path`, so the program can write
// where it needs to. Files stay as they are: readable by everyone, and some
// are links to the checkout's own files, which must not change hands.
function chownDirectories(path, user) {
  if (!lstatSync(path).isDirectory()) return;
  chownSync(path, user.uid, user.gid);
  for (const name of readdirSync(path)) chownDirectories(join(path, name), user);
}

// The text of a tool result's content, a string or text blocks.
const resultText = (content) =>
  typeof content === "string" ? content : content.map((block) => block.text ?? "").join("\n");

function lastUserContent(body) {
  const last = body.messages.at(-1);
  return typeof last.content === "string" ? [{ type: "text", text: last.content }] : last.content;
}

// The stand-in's side of the conversation: a tool call for the first
// question, the command's output once it comes back, a plain answer for the
// second question.
function reply(body) {
  const content = lastUserContent(body);
  const toolResult = content.find((block) => block.type === "tool_result");
  if (toolResult) return [{ text: ["The command ", "printed ", resultText(toolResult.content), "."] }];
  const prompt = content
    .filter((block) => block.type === "text")
    .map((block) => block.text)
    .join("\n");
  if (prompt.includes(FIRST)) {
    return [
      { text: ["I will ", "check the ", "directory."] },
      { toolUse: { id: TOOL_USE_ID, name: "Bash", input: { command: "pwd", description: "Print the directory" } } },
    ];
  }
  if (prompt.includes(SECOND)) return [{ text: ["It printed ", "the session's ", "directory."] }];
  return [{ text: ["Noted."] }];
}

async function waitFor(check, what, ms = 90000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Notes in the page, for each message sent, when Enter sent it and when its
// answer's bubble first showed text.
const TIMING_PROBE = () => {
  const turns = (window.__turnTiming = []);
  const answers = () => document.querySelectorAll(".chat-bubble--assistant");
  document.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Enter" && !e.shiftKey) turns.push({ sentAt: Date.now(), answersBefore: answers().length });
    },
    true,
  );
  new MutationObserver(() => {
    const turn = turns[turns.length - 1];
    if (!turn || turn.firstTextAt !== undefined) return;
    const all = answers();
    if (all.length > turn.answersBefore && all[all.length - 1].textContent.trim() !== "") turn.firstTextAt = Date.now();
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
};

// The program with the real SDK in a fresh home, against the stand-in, its
// agent warmed up, one session in `project`, and the chat screen open on it.
// `user` runs the program as that user; `reply` and `usage` are the
// stand-in's (the first test's conversation unless given).
async function startAgent(user, { reply: answer = reply, usage } = {}) {
  const home = makeHome();
  const project = join(home.dir, "project");
  mkdirSync(project);
  mkdirSync(join(home.dir, "tmp"));
  placeAgentWithRealSdk(home.dir);
  // The program itself, where the user can run it whatever the
  // permissions of the directories above the checkout.
  const bin = join(home.dir, "bin", "torvanetool");
  mkdirSync(dirname(bin));
  try {
    linkSync(binary, bin);
  } catch {
    copyFileSync(binary, bin);
  }
  if (user) {
    chownDirectories(home.dir, user);
    // Node is run from PATH by the program: the user must reach it.
    execFileSync("setpriv", [`--reuid=${user.uid}`, `--regid=${user.gid}`, "--clear-groups", "--", "node", "-v"]);
  }

  const api = await startModelApi({ reply: answer, ...(usage ? { usage } : {}) });
  const app = await startApp({
    home: home.dir,
    bin,
    cwd: home.dir,
    user,
    // Nothing of the machine's own Claude configuration may reach the agent.
    baseEnv: { PATH: process.env.PATH, LANG: "C.UTF-8" },
    env: {
      SHELL: "/bin/sh",
      TMPDIR: join(home.dir, "tmp"),
      ANTHROPIC_BASE_URL: api.url,
      ANTHROPIC_API_KEY: DUMMY_KEY,
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    },
  });
  const bridge = openBridge(app);
  const browser = await launchBrowser();
  const stop = async () => {
    bridge.close();
    await browser.close();
    await app.stop();
    await api.close();
    home.remove();
  };
  try {
    await bridge.opened;
    const ready = await waitFor(async () => {
      const s = (await bridge.call("GetAgentWarmupStatus")).result;
      return s.status === "warming" || s.status === "idle" ? null : s;
    }, "the warm-up");
    assert.deepEqual(ready, { message: "", status: "ready" });
    const session = (await bridge.call("CreateAgentSession", [{ workingDirectory: project }])).result;
    const named = (name) =>
      bridge.events.filter((e) => e.event === name && e.data?.sessionId === session.id).map((e) => e.data);

    const page = await browser.context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.goto(app.url);
    await page.getByRole("navigation").getByRole("button", { name: "Agent" }).click();
    await page.locator(".session-row", { hasText: "新会话" }).locator(".session-row__main").click();
    const chat = page.getByRole("region", { name: "对话" });
    const composer = chat.getByRole("textbox", { name: "消息" });
    await page.evaluate(TIMING_PROBE);

    // Sends a message and waits until the turn, the `count`-th, has ended.
    async function turn(text, count) {
      await composer.fill(text);
      await composer.press("Enter");
      await waitFor(
        () => named("agent:run.completed").length + named("agent:run.failed").length >= count,
        `turn ${count} to end`,
      );
      await chat.locator(".chat-header .tv-badge", { hasText: "空闲" }).waitFor();
    }

    return {
      home,
      project,
      api,
      bridge,
      session,
      named,
      page,
      pageErrors,
      chat,
      answer: () => chat.getByRole("listitem").last(),
      turn,
      log: () => readFileSync(join(home.dir, ".torvaneTool/app.log"), "utf8"),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

test("a turn with the real SDK streams, runs a Bash call in the session's directory, and resumes", async (t) => {
  const agent = await startAgent(unprivilegedUser());
  const { api, bridge, session, named, page, pageErrors, project, answer, turn } = agent;
  try {
    // ---- The first turn: streamed text, a Bash call, its output.
    await turn(FIRST, 1);
    const failed = named("agent:run.failed");
    assert.deepEqual(failed, [], "no failure");
    const deltas = named("agent:message.delta").map((e) => e.data);
    const streamed = `I will check the directory.The command printed ${project}.`;
    assert.ok(deltas.length >= 7, `the answer came in ${deltas.length} pieces: ${JSON.stringify(deltas)}`);
    assert.equal(deltas.join(""), streamed);
    const [started] = named("agent:tool.started");
    assert.deepEqual(
      { ...started, input: JSON.parse(started.input) },
      {
        type: "tool.started",
        sessionId: session.id,
        toolUseId: TOOL_USE_ID,
        toolName: "Bash",
        input: { command: "pwd", description: "Print the directory" },
      },
    );
    assert.equal(named("agent:tool.started").length, 1, "the tool use is reported once");
    assert.deepEqual(named("agent:tool.finished"), [
      {
        type: "tool.finished",
        sessionId: session.id,
        toolUseId: TOOL_USE_ID,
        toolName: "Bash",
        output: project,
        isError: false,
      },
    ]);
    assert.deepEqual(
      named("agent:message.completed").map((e) => e.data),
      [`The command printed ${project}.`],
    );

    assert.equal(await answer().locator(".chat-bubble").textContent(), streamed);
    const card = answer().getByRole("button", { name: /Bash/ });
    await card.getByText("done").waitFor();
    await card.click();
    assert.equal(await answer().locator(".tool-card__text").last().textContent(), project);
    await page.screenshot({ path: join(artifacts, "agent-real-sdk-turn.png") });

    // ---- The second turn resumes the conversation.
    const [resumedFirst] = named("agent:session.resumed");
    await turn(SECOND, 2);
    const resumed = named("agent:session.resumed").map((e) => e.agentSessionId);
    assert.deepEqual(resumed, [resumedFirst.agentSessionId, resumedFirst.agentSessionId]);
    const secondTurn = api.modelRequests.at(-1);
    const history = JSON.stringify(secondTurn.body.messages);
    assert.ok(history.includes(FIRST) && history.includes(TOOL_USE_ID), "the second turn carries the first");
    assert.equal(await answer().locator(".chat-bubble").textContent(), "It printed the session's directory.");

    const stored = (await bridge.call("LoadAgentMessages", [session.id])).result;
    assert.deepEqual(
      stored.map((m) => [m.role, m.content, m.toolCalls ?? null]),
      [
        ["user", FIRST, null],
        ["tool", "", [{ toolName: "Bash", input: "", output: project, status: "finished" }]],
        ["assistant", `The command printed ${project}.`, null],
        ["user", SECOND, null],
        ["assistant", "It printed the session's directory.", null],
      ],
    );
    const [listed] = (await bridge.call("ListAgentSessions")).result;
    assert.equal(listed.agentSessionId, resumedFirst.agentSessionId);
    assert.deepEqual(pageErrors, []);

    assert.ok(!agent.log().includes(DUMMY_KEY), "the key never reaches the log");

    // ---- What the program asked for, and how fast the first text came.
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, "model-api-requests.json"), JSON.stringify(api.requests.map(outline), null, 2));
    // Each turn: from the send to the stand-in being asked, to its first
    // text, and to that text on the page. The first turn also starts Claude
    // Code in a home it has never seen.
    const timing = await page.evaluate(() => window.__turnTiming);
    const figures = {};
    for (const [i, sent] of timing.entries()) {
      const request = api.modelRequests.find((r) => r.at >= sent.sentAt);
      figures[`turn ${i + 1}`] = {
        "send to the stand-in's request (ms)": request.at - sent.sentAt,
        "the stand-in's first event after its request (ms)": request.firstEventAt - request.at,
        "send to the stand-in's first text (ms)": request.firstTextAt - sent.sentAt,
        "send to the first text on the page (ms)": sent.firstTextAt - sent.sentAt,
        "the stand-in's first text to the page (ms)": sent.firstTextAt - request.firstTextAt,
      };
    }
    figures.requests = api.requests.map((r) => `${r.method} ${r.url}`).join(", ");
    for (const [name, value] of Object.entries(figures)) t.diagnostic(`${name}: ${JSON.stringify(value)}`);
    writeFileSync(join(artifacts, "agent-real-sdk-timing.json"), JSON.stringify(figures, null, 2));
  } finally {
    await agent.stop();
  }
});

// Claude Code refuses to skip its permission prompts for root: the turn
// fails at once, and both the chat and the log must say why.
test(
  "run as root, the turn fails and the chat and the log say why",
  { skip: process.getuid() !== 0 && "only root is refused" },
  async () => {
    const agent = await startAgent(null);
    try {
      await agent.turn(FIRST, 1);
      const [failed] = agent.named("agent:run.failed");
      assert.match(
        failed.error,
        /^Claude Code process exited with code 1: --dangerously-skip-permissions cannot be used with root\/sudo privileges.*\n.*普通用户/,
      );
      assert.equal(await agent.answer().getByRole("alert").textContent(), failed.error);
      await agent.page.screenshot({ path: join(artifacts, "agent-real-sdk-root.png") });
      assert.match(
        agent.log(),
        /\[torvane-agent stderr\] \[claude stderr\] --dangerously-skip-permissions cannot be used with root\/sudo privileges/,
      );
      assert.equal(agent.api.modelRequests.length, 0);
      assert.deepEqual(agent.pageErrors, []);
    } finally {
      await agent.stop();
    }
  },
);

// What each stand-in reply reports it used in the asking test: figures no
// default would produce, so the page can only show them if they came
// through.
const ASK_USAGE = { input: 1200, output: 34, cacheRead: 5000, cacheCreation: 700 };
// The list prices in USD per million tokens that the SDK applies, by the
// model a request names (what the stand-in answers as does not count).
const PRICES = {
  "claude-opus-4-7": { input: 5, output: 25, cacheRead: 0.5, cacheCreation: 6.25 },
  "claude-opus-4-5": { input: 5, output: 25, cacheRead: 0.5, cacheCreation: 6.25 },
  "claude-sonnet-4-5": { input: 3, output: 15, cacheRead: 0.3, cacheCreation: 3.75 },
};
const priceOf = (model) => PRICES[Object.keys(PRICES).find((name) => model.startsWith(name))];
const costOf = (requests) =>
  requests.reduce((sum, { body, usage }) => {
    const price = priceOf(body.model);
    assert.ok(price, `a price for ${body.model}`);
    return sum + Object.keys(price).reduce((s, key) => s + usage[key] * price[key], 0) / 1e6;
  }, 0);

// The asking test's conversation: each prompt names the tool use the model
// asks for; a tool's result is answered with what it said.
function askingReply(project) {
  const bash = (id, command) => ({ toolUse: { id, name: "Bash", input: { command, description: "Touch a file" } } });
  const steps = {
    "ALLOW-ONCE": bash("toolu_allow", "touch allowed.txt"),
    DENY: bash("toolu_deny", "touch denied.txt"),
    "ALWAYS-1": bash("toolu_always_1", "touch always.txt"),
    "ALWAYS-2": bash("toolu_always_2", "touch always.txt"),
    SWITCH: bash("toolu_switch_bash", "touch before-switch.txt"),
  };
  return (body) => {
    const content = lastUserContent(body);
    const result = content.find((block) => block.type === "tool_result");
    if (result?.tool_use_id === "toolu_switch_bash") {
      const input = { file_path: join(project(), "after-switch.txt"), content: "written\n" };
      return [{ toolUse: { id: "toolu_switch_write", name: "Write", input } }];
    }
    if (result) return [{ text: [result.is_error ? "Refused: " : "Done: ", resultText(result.content)] }];
    const prompt = content
      .filter((block) => block.type === "text")
      .map((block) => block.text)
      .join("\n");
    const step = Object.keys(steps).find((key) => prompt.includes(key));
    return step ? [{ text: ["Let me ", "do that."] }, steps[step]] : [{ text: ["Noted."] }];
  };
}

// Run as root, where Claude Code refuses to skip its prompts: asking works
// all the same.
test("in ask mode the agent asks before each command, and the chat shows what each turn cost", async (t) => {
  let projectDir = "";
  const agent = await startAgent(null, { reply: askingReply(() => projectDir), usage: ASK_USAGE });
  const { api, bridge, session, named, page, pageErrors, chat, project } = agent;
  projectDir = project;
  const requested = () => named("agent:permission.requested");
  const ended = () => named("agent:run.completed").length + named("agent:run.failed").length;
  const card = chat.getByRole("group", { name: "权限请求 Bash" });
  const chooseMode = async (label) => {
    await chat.getByRole("button", { name: "权限模式" }).click();
    await page.getByRole("menuitemradio", { name: label }).click();
  };
  // Sends `text`, answers each question with `answer(card, n)` and waits
  // for the turn's end; returns the model requests the turn made.
  async function askedTurn(text, answer = null) {
    const turns = ended();
    const before = api.requests.length;
    await chat.getByRole("textbox", { name: "消息" }).fill(text);
    await chat.getByRole("textbox", { name: "消息" }).press("Enter");
    if (answer) {
      await card.waitFor({ timeout: 90000 });
      await answer(card);
    }
    await waitFor(() => ended() > turns, `the turn "${text}" to end`);
    await chat.locator(".chat-header .tv-badge", { hasText: "空闲" }).waitFor();
    return api.requests.slice(before).filter((r) => r.method === "POST" && r.url.startsWith("/v1/messages"));
  }
  const exists = (name) => {
    try {
      readFileSync(join(project, name));
      return true;
    } catch {
      return false;
    }
  };
  try {
    await chooseMode("询问");
    await waitFor(
      async () => (await bridge.call("ListAgentSessions")).result[0].permissionMode === "default",
      "the mode",
    );

    // ---- "允许" runs the command once asked; the turn's usage is the
    // stand-in's figures, summed over the turn's requests.
    let shownCommand = "";
    const allowTurn = await askedTurn("ALLOW-ONCE", async (c) => {
      shownCommand = await c.getByLabel("命令").textContent();
      await page.screenshot({ path: join(artifacts, "agent-permission-card.png") });
      await c.getByRole("button", { name: "允许", exact: true }).click();
    });
    assert.equal(shownCommand, "touch allowed.txt");
    assert.deepEqual(named("agent:run.failed"), []);
    assert.ok(exists("allowed.txt"), "the allowed command ran");
    const [asked] = requested();
    assert.deepEqual(
      { ...asked, requestId: typeof asked.requestId, input: JSON.parse(asked.input) },
      {
        ...asked,
        type: "permission.requested",
        sessionId: session.id,
        requestId: "string",
        toolName: "Bash",
        toolUseId: "toolu_allow",
        input: { command: "touch allowed.txt", description: "Touch a file" },
      },
    );
    assert.equal(await card.count(), 0, "the card goes once answered");

    const [usage] = named("agent:run.usage");
    const spent = { input: 0, output: 0, cacheRead: 0, cacheCreation: 0 };
    for (const r of allowTurn) for (const key of Object.keys(spent)) spent[key] += r.usage[key];
    assert.equal(allowTurn.length, 2, "one request for the tool, one for the answer");
    assert.deepEqual(
      {
        inputTokens: usage.inputTokens,
        outputTokens: usage.outputTokens,
        cacheReadTokens: usage.cacheReadTokens,
        cacheCreationTokens: usage.cacheCreationTokens,
        contextTokens: usage.contextTokens,
      },
      {
        inputTokens: spent.input,
        outputTokens: spent.output,
        cacheReadTokens: spent.cacheRead,
        cacheCreationTokens: spent.cacheCreation,
        contextTokens: ASK_USAGE.input + ASK_USAGE.cacheRead + ASK_USAGE.cacheCreation,
      },
    );
    const models = allowTurn.map((r) => r.body.model);
    assert.ok(Math.abs(usage.costUsd - costOf(allowTurn)) < 1e-9, `cost ${usage.costUsd} for ${models}`);
    const header = chat.getByRole("group", { name: "用量" });
    assert.equal(Number(await header.getByLabel("上一轮费用").getAttribute("data-usd")), usage.costUsd);
    assert.match(
      await header.getByLabel("上一轮用量").textContent(),
      new RegExp(`输入 ${spent.input.toLocaleString("en-US")}`),
    );
    const meter = header.getByRole("meter", { name: "上下文" });
    assert.equal(Number(await meter.getAttribute("aria-valuenow")), usage.contextTokens);
    assert.equal(Number(await meter.getAttribute("aria-valuemax")), usage.contextWindow);
    t.diagnostic(`turn usage: ${JSON.stringify(usage)}`);

    // ---- "拒绝" with a reason: the command never runs, and the model reads
    // the reason as the tool's error result.
    const denyTurn = await askedTurn("DENY", async (c) => {
      await c.getByLabel("拒绝理由").fill("keep the tree clean");
      await c.getByRole("button", { name: "拒绝" }).click();
    });
    assert.ok(!exists("denied.txt"), "the denied command left no trace");
    const denial = lastUserContent(denyTurn.at(-1).body).find((b) => b.type === "tool_result");
    assert.equal(denial.tool_use_id, "toolu_deny");
    assert.equal(denial.is_error, true);
    assert.match(resultText(denial.content), /keep the tree clean/);

    // ---- "本会话始终允许": the same command again is not asked about.
    await askedTurn("ALWAYS-1", (c) => c.getByRole("button", { name: "本会话始终允许" }).click());
    assert.ok(exists("always.txt"));
    rmSync(join(project, "always.txt"));
    const askedBefore = requested().length;
    await askedTurn("ALWAYS-2");
    assert.equal(requested().length, askedBefore, "the second identical command was not asked about");
    assert.ok(exists("always.txt"), "and it ran");

    // ---- A mode switched while the turn waits holds for its next tool:
    // the Write that follows is accepted without a question.
    await askedTurn("SWITCH", async (c) => {
      await chooseMode("自动接受编辑");
      await c.getByRole("button", { name: "允许", exact: true }).click();
    });
    assert.equal(requested().length, askedBefore + 1, "only the Bash call was asked about");
    assert.equal(readFileSync(join(project, "after-switch.txt"), "utf8"), "written\n");
    assert.equal((await bridge.call("ListAgentSessions")).result[0].permissionMode, "acceptEdits");

    // ---- The session's total, in the header and the list.
    const total = named("agent:run.usage").reduce((sum, u) => sum + u.costUsd, 0);
    const [listed] = (await bridge.call("ListAgentSessions")).result;
    assert.ok(Math.abs(listed.usage.costUsd - total) < 1e-12, `${listed.usage.costUsd} vs ${total}`);
    assert.equal(
      await page.locator(".session-row__cost").first().textContent(),
      await header.getByLabel("本会话费用").textContent(),
    );
    assert.equal(await header.getByLabel("本会话费用").textContent(), `$${total.toFixed(4)}`);

    // ---- A budget the next request overruns stops the turn, and the chat
    // says so.
    await bridge.call("SetAgentSessionBudget", [session.id, listed.usage.costUsd + 0.000001]);
    await askedTurn("Anything else?");
    assert.equal(named("agent:run.failed").at(-1)?.error, "已达到本会话预算");
    await chat.getByRole("alert").filter({ hasText: "已达到本会话预算" }).waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(artifacts, "agent-permission-budget.png") });
    assert.deepEqual(pageErrors, []);
  } finally {
    await agent.stop();
  }
});
