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
// `user` runs the program as that user.
async function startAgent(user) {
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

  const api = await startModelApi({ reply });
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
