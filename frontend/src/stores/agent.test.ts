import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS, agentEvent, createEventRouter } from "../bridge";
import { installFakeBridge } from "../test/fakeBridge";
import type { AgentMessage, AgentSession, SessionStatus } from "../types/agent";
import { agentEventRoutes, useAgentStore } from "./agent";

const store = () => useAgentStore.getState();

const OLD = "2026-01-01T00:00:00Z";

function session(id: string, status: SessionStatus = "idle", extra: Partial<AgentSession> = {}): AgentSession {
  return {
    id,
    title: `title ${id}`,
    provider: "claude",
    workingDirectory: `/work/${id}`,
    status,
    createdAt: OLD,
    updatedAt: OLD,
    ...extra,
  };
}

function message(id: string, role: string, content = "", extra: Partial<AgentMessage> = {}): AgentMessage {
  return { id, sessionId: "s1", role, content, timestamp: OLD, ...extra };
}

type Bound = (...args: unknown[]) => Promise<unknown>;

// The store's own routes, as the page's router delivers them.
const router = createEventRouter([agentEventRoutes]);

// A bridge whose agent methods succeed unless a test replaces them.
function agentBridge(overrides: Record<string, Bound> = {}) {
  const app = {
    ListAgentSessions: vi.fn<Bound>(async () => []),
    GetAgentWarmupStatus: vi.fn<Bound>(async () => ({ status: "ready", message: "" })),
    CreateAgentSession: vi.fn<Bound>(async () => session("new")),
    DeleteAgentSession: vi.fn<Bound>(async () => null),
    UpdateAgentSessionTitle: vi.fn<Bound>(async () => null),
    LoadAgentMessages: vi.fn<Bound>(async () => []),
    SendAgentMessage: vi.fn<Bound>(async () => null),
    CancelAgentRun: vi.fn<Bound>(async () => null),
    UpdateAgentSessionWorkingDirectory: vi.fn<Bound>(async () => null),
    SetAgentSessionPermissionMode: vi.fn<Bound>(async () => null),
    SetAgentSessionBudget: vi.fn<Bound>(async () => null),
    GetAgentPendingPermissions: vi.fn<Bound>(async () => []),
    AnswerAgentPermission: vi.fn<Bound>(async () => null),
    ...Object.fromEntries(Object.entries(overrides).map(([name, fn]) => [name, vi.fn<Bound>(fn)])),
  };
  const fake = installFakeBridge(app);
  router.start();
  return { app, fake, emit: fake.emit };
}

// Streamed text is applied once a frame; this waits for that frame.
async function nextFrame() {
  if (typeof requestAnimationFrame === "function") await new Promise((r) => requestAnimationFrame(r));
  await new Promise((r) => setTimeout(r, 0));
}

const messagesOf = (id = "s1") => store().messages[id];
const lastOf = (id = "s1") => messagesOf(id)?.at(-1);
const statusOf = (id: string) => store().sessions.find((s) => s.id === id)?.status;

// Sessions s1 and s2, s1 open, and a turn of s1 sent: its user message and
// the answer that streams in.
async function startTurn(overrides: Record<string, Bound> = {}) {
  const bridge = agentBridge(overrides);
  useAgentStore.setState({ sessions: [session("s1"), session("s2")], activeSessionId: "s1", messages: { s1: [] } });
  await store().sendMessage("  hello agent \n");
  return bridge;
}

beforeEach(() => {
  store().reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  router.stop();
});

describe("sending", () => {
  it("adds the user's message and an empty streaming answer at once, and marks the session running", async () => {
    let answer!: () => void;
    const { app } = agentBridge({ SendAgentMessage: vi.fn(() => new Promise<null>((r) => (answer = () => r(null)))) });
    useAgentStore.setState({ sessions: [session("s1")], activeSessionId: "s1", messages: { s1: [] } });
    const sending = store().sendMessage("  hello agent \n");

    expect(messagesOf().map((m) => [m.role, m.content, m.streaming ?? false])).toEqual([
      ["user", "hello agent", false],
      ["assistant", "", true],
    ]);
    expect(messagesOf().every((m) => m.sessionId === "s1" && /^[0-9a-z]{7,}$/.test(m.id))).toBe(true);
    expect(new Set(messagesOf().map((m) => m.id)).size).toBe(2);
    expect(statusOf("s1")).toBe("running");
    expect(app.SendAgentMessage).toHaveBeenCalledWith("s1", "hello agent");
    answer();
    await sending;
    expect(statusOf("s1")).toBe("running");
  });

  it("a failed send returns the session to idle and stops the answer, keeping both messages", async () => {
    await startTurn({ SendAgentMessage: async () => Promise.reject("启动 agent 进程失败: no node") });
    expect(console.error).toHaveBeenCalledWith("Failed to send agent message:", "启动 agent 进程失败: no node");
    expect(statusOf("s1")).toBe("idle");
    expect(messagesOf().map((m) => [m.role, m.streaming ?? false])).toEqual([
      ["user", false],
      ["assistant", false],
    ]);
  });

  it.each([
    { name: "blank text", text: "  \n ", status: "idle" as const, warmup: "ready" as const, active: "s1" },
    { name: "a running session", text: "hi", status: "running" as const, warmup: "ready" as const, active: "s1" },
    { name: "warm-up in progress", text: "hi", status: "idle" as const, warmup: "warming" as const, active: "s1" },
    { name: "no active session", text: "hi", status: "idle" as const, warmup: "ready" as const, active: null },
  ])("nothing is sent with $name", async ({ text, status, warmup, active }) => {
    const { app } = agentBridge();
    useAgentStore.setState({
      sessions: [session("s1", status)],
      activeSessionId: active,
      messages: { s1: [] },
      warmupStatus: warmup,
    });
    await store().sendMessage(text);
    expect(app.SendAgentMessage).not.toHaveBeenCalled();
    expect(messagesOf()).toEqual([]);
    expect(statusOf("s1")).toBe(status);
  });
});

describe("streamed answers", () => {
  it("gathers the pieces of text into the streaming answer, before the events that follow them", async () => {
    const { emit } = await startTurn();
    for (const data of ["Hel", "lo", ", world"]) emit(agentEvent("message.delta"), { sessionId: "s1", data });
    // The completion arrives before the next frame: the text must land first.
    emit(agentEvent("message.completed"), { sessionId: "s1", data: "Hello, world" });
    expect(lastOf()).toMatchObject({ role: "assistant", content: "Hello, world", streaming: false });
  });

  it("grows the answer once a frame while it streams", async () => {
    const { emit } = await startTurn();
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "Hel" });
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "lo" });
    await nextFrame();
    expect(lastOf()).toMatchObject({ content: "Hello", streaming: true });
  });

  it.each([
    {
      name: "the last message is the user's",
      list: [message("a", "assistant", "before", { streaming: true }), message("u", "user", "question")],
    },
    { name: "the answer has completed", list: [message("u", "user"), message("a", "assistant", "final")] },
    { name: "the last message is a stored tool message", list: [message("u", "user"), message("t", "tool")] },
  ])("drops the text when $name", async ({ list }) => {
    const { emit } = agentBridge();
    useAgentStore.setState({ sessions: [session("s1", "running")], messages: { s1: list } });
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "late" });
    await nextFrame();
    expect(messagesOf()).toEqual(list);
  });

  it("leaves a session without a message list alone", async () => {
    const { emit } = agentBridge();
    useAgentStore.setState({ sessions: [session("s1", "running")], messages: {} });
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "text" });
    emit(agentEvent("tool.started"), { sessionId: "s1", toolName: "Read", input: "{}" });
    emit(agentEvent("message.completed"), { sessionId: "s1" });
    await nextFrame();
    expect(store().messages).toEqual({});
  });

  it("keeps the text of each session apart", async () => {
    const { emit } = agentBridge();
    useAgentStore.setState({
      sessions: [session("s1", "running"), session("s2", "running")],
      messages: {
        s1: [message("a1", "assistant", "", { streaming: true })],
        s2: [message("a2", "assistant", "", { streaming: true })],
      },
    });
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "one" });
    emit(agentEvent("message.delta"), { sessionId: "s2", data: "two" });
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "!" });
    emit(agentEvent("run.completed"), { sessionId: "s2" });
    await nextFrame();
    expect([lastOf("s1")?.content, lastOf("s2")?.content]).toEqual(["one!", "two"]);
    expect([statusOf("s1"), statusOf("s2")]).toEqual(["running", "idle"]);
  });
});

describe("tool calls", () => {
  const started = (toolUseId: string, toolName: string, input: string) =>
    [agentEvent("tool.started"), { sessionId: "s1", toolUseId, toolName, input }] as const;
  const finished = (toolUseId: string, output: string, isError = false) =>
    [agentEvent("tool.finished"), { sessionId: "s1", toolUseId, toolName: "Bash", output, isError }] as const;
  const call = (toolUseId: string, input: string, output = "", status = "started") =>
    toolUseId === ""
      ? { toolName: "Bash", input, output, status }
      : { toolName: "Bash", input, output, status, toolUseId };

  it.each([
    {
      name: "results pair with their calls by id, in any order; an error result fails its call",
      events: [
        started("t1", "Bash", "ls"),
        started("t2", "Bash", "false"),
        started("t3", "Bash", "pwd"),
        finished("t2", "Exit code 1", true),
        finished("t1", "a.txt"),
      ],
      calls: [call("t1", "ls", "a.txt", "finished"), call("t2", "false", "Exit code 1", "failed"), call("t3", "pwd")],
    },
    {
      name: "results without ids pair with the oldest running calls in order",
      events: [started("", "Bash", "ls"), started("", "Bash", "pwd"), finished("", "one"), finished("", "two")],
      calls: [call("", "ls", "one", "finished"), call("", "pwd", "two", "finished")],
    },
    {
      name: "a result with an unseen id pairs with the oldest running call that has no id",
      events: [started("t1", "Bash", "ls"), started("", "Bash", "pwd"), finished("t9", "x")],
      calls: [call("t1", "ls"), call("", "pwd", "x", "finished")],
    },
    {
      name: "a result for no running call changes nothing",
      events: [started("t1", "Bash", "ls"), finished("t1", "a"), finished("", "b"), finished("t9", "c")],
      calls: [call("t1", "ls", "a", "finished")],
    },
  ])("$name", async ({ events, calls }) => {
    const { emit } = await startTurn();
    for (const [name, payload] of events) emit(name, payload);
    expect(lastOf()?.toolCalls).toEqual(calls);
  });

  it("are added to the last answer even after it stopped streaming, but never to a user message", async () => {
    const { emit } = await startTurn();
    emit(agentEvent("message.completed"), { sessionId: "s1" });
    emit(...started("t1", "Grep", "x"));
    expect(lastOf()?.toolCalls).toEqual([
      { toolName: "Grep", input: "x", output: "", status: "started", toolUseId: "t1" },
    ]);

    useAgentStore.setState({ messages: { s1: [message("u", "user")] } });
    emit(...started("t2", "Grep", "x"));
    emit(...finished("t2", "y"));
    expect(messagesOf()).toEqual([message("u", "user")]);
  });
});

describe("the end of a turn", () => {
  it.each([
    { event: agentEvent("run.completed"), payload: { sessionId: "s1" } },
    { event: agentEvent("run.failed"), payload: { sessionId: "s1", error: "boom" } },
    { event: agentEvent("error"), payload: { sessionId: "s1", error: "could not register" } },
  ])("$event stops the answer and returns the session to idle", async ({ event, payload }) => {
    const { emit } = await startTurn();
    emit(event, payload);
    expect(lastOf()?.streaming).toBe(false);
    expect(statusOf("s1")).toBe("idle");
    expect(statusOf("s2")).toBe("idle");
  });

  it.each([
    { name: "a failure says why on the answer", error: "Claude Code process exited with code 1: why", shown: true },
    { name: "a cancel needs no explanation", error: "Cancelled", shown: false },
  ])("$name", async ({ error, shown }) => {
    const { emit } = await startTurn();
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "partial" });
    emit(agentEvent("run.failed"), { sessionId: "s1", error });
    expect(lastOf()).toMatchObject({ content: "partial", streaming: false });
    expect(lastOf()?.error).toBe(shown ? error : undefined);
    // A late failure does not reach an answer that has ended.
    emit(agentEvent("run.failed"), { sessionId: "s1", error: "later" });
    expect(lastOf()?.error).toBe(shown ? error : undefined);
  });

  it("a failure after the answer's text, while the turn is open, still says why", async () => {
    const { emit } = await startTurn();
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "Noted." });
    emit(agentEvent("message.completed"), { sessionId: "s1", data: "Noted." });
    emit(agentEvent("run.failed"), { sessionId: "s1", error: "已达到本会话预算" });
    expect(lastOf()).toMatchObject({ content: "Noted.", streaming: false, error: "已达到本会话预算" });
    expect(statusOf("s1")).toBe("idle");
  });

  it("an error without a session is only logged", async () => {
    const { emit } = await startTurn();
    emit(agentEvent("error"), { sessionId: "", error: "Unknown command type: undefined" });
    expect(console.error).toHaveBeenCalledWith("[Agent Error]", "Unknown command type: undefined");
    expect(statusOf("s1")).toBe("running");
    expect(lastOf()?.streaming).toBe(true);
  });

  it("a cancel shows the session interrupted, then the turn's failure returns it to idle", async () => {
    const { app, emit } = await startTurn();
    await store().cancelRun();
    expect(app.CancelAgentRun).toHaveBeenCalledWith("s1");
    expect(statusOf("s1")).toBe("interrupted");
    emit(agentEvent("run.failed"), { sessionId: "s1", error: "Cancelled" });
    expect(statusOf("s1")).toBe("idle");
    expect(lastOf()?.streaming).toBe(false);
    emit(agentEvent("run.completed"), { sessionId: "s1" });
    expect(statusOf("s1")).toBe("idle");
  });

  it("a turn that ended before the cancel was answered stays ended", async () => {
    let answer!: () => void;
    const { emit } = await startTurn({
      CancelAgentRun: () => new Promise<null>((r) => (answer = () => r(null))),
    });
    const cancelling = store().cancelRun();
    emit(agentEvent("run.completed"), { sessionId: "s1" });
    answer();
    await cancelling;
    expect(statusOf("s1")).toBe("idle");
  });

  it("a failed cancel is logged and changes nothing", async () => {
    await startTurn({ CancelAgentRun: () => Promise.reject("agent 进程未运行") });
    await store().cancelRun();
    expect(console.error).toHaveBeenCalledWith("Failed to cancel run:", "agent 进程未运行");
    expect(statusOf("s1")).toBe("running");
  });

  it("a crash of the agent marks only the running sessions interrupted and stops their answers", async () => {
    const { emit } = agentBridge();
    const streaming = () => message("a", "assistant", "part", { streaming: true });
    useAgentStore.setState({
      sessions: [session("run"), session("idle"), session("int", "interrupted")].map((s) =>
        s.id === "run" ? { ...s, status: "running" } : s,
      ),
      messages: { run: [streaming()], idle: [streaming()], int: [] },
    });
    emit(EVENTS.agentProcessCrashed, { message: "Agent 进程异常退出" });
    expect(console.warn).toHaveBeenCalledWith("[Agent] Process crashed, marking running sessions as interrupted");
    expect(store().sessions.map((s) => [s.id, s.status])).toEqual([
      ["run", "interrupted"],
      ["idle", "idle"],
      ["int", "interrupted"],
    ]);
    expect(lastOf("run")?.streaming).toBe(false);
    expect(lastOf("idle")?.streaming).toBe(true);
  });
});

describe("agent state events", () => {
  it.each([
    { payload: { status: "warming" }, expected: { warmupStatus: "warming", warmupError: "" } },
    {
      payload: { status: "error", message: "torvane-agent 二进制未找到" },
      expected: { warmupStatus: "error", warmupError: "torvane-agent 二进制未找到" },
    },
    { payload: {}, expected: { warmupStatus: "idle", warmupError: "" } },
  ])("the warm-up report $payload", ({ payload, expected }) => {
    const { emit } = agentBridge();
    emit(EVENTS.agentWarmupStatus, payload);
    expect(store()).toMatchObject(expected);
  });

  it("a session's commands and skills come with its start, empty when missing", () => {
    const { emit } = agentBridge();
    emit(agentEvent("session.initialized"), { sessionId: "s1", slashCommands: ["/clear", "review"], skills: ["pdf"] });
    emit(agentEvent("session.initialized"), { sessionId: "s2" });
    expect(store().capabilities).toEqual({
      s1: { slashCommands: ["/clear", "review"], skills: ["pdf"] },
      s2: { slashCommands: [], skills: [] },
    });
  });

  it("reset drops the chats and any text still gathered for them", async () => {
    const { emit } = await startTurn();
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "gone" });
    store().reset();
    useAgentStore.setState({
      sessions: [session("s1", "running")],
      messages: { s1: [message("a", "assistant", "", { streaming: true })] },
    });
    await nextFrame();
    expect(lastOf()?.content).toBe("");
    expect(store().warmupStatus).toBe("idle");
  });
});

describe("sessions", () => {
  it("loads the list and the warm-up state", async () => {
    agentBridge({
      ListAgentSessions: async () => [session("s1"), session("s2", "running")],
      GetAgentWarmupStatus: async () => ({ status: "error", message: "no node" }),
    });
    await store().loadSessions();
    expect(store().sessions.map((s) => s.id)).toEqual(["s1", "s2"]);
    expect(store()).toMatchObject({ warmupStatus: "error", warmupError: "no node" });
  });

  it("a failed list is logged and the warm-up state is still read; a null list is empty", async () => {
    agentBridge({ ListAgentSessions: () => Promise.reject("parse error") });
    await store().loadSessions();
    expect(console.error).toHaveBeenCalledWith("Failed to load agent sessions:", "parse error");
    expect(store().warmupStatus).toBe("ready");

    agentBridge({ ListAgentSessions: async () => null, GetAgentWarmupStatus: () => Promise.reject("x") });
    useAgentStore.setState({ sessions: [session("old")], warmupStatus: "warming" });
    await store().loadSessions();
    expect(store()).toMatchObject({ sessions: [], warmupStatus: "warming" });
  });

  it("without a bridge the list stays empty and creating does nothing", async () => {
    await store().loadSessions();
    await store().createSession();
    expect(store()).toMatchObject({ sessions: [], activeSessionId: null, messages: {} });
  });

  it("a new session goes first, opens and starts with no messages", async () => {
    const { app } = agentBridge({ CreateAgentSession: async () => session("new") });
    useAgentStore.setState({ sessions: [session("s1")] });
    await store().createSession();
    expect(app.CreateAgentSession).toHaveBeenCalledWith({});
    expect(store().sessions.map((s) => s.id)).toEqual(["new", "s1"]);
    expect(store()).toMatchObject({ activeSessionId: "new", messages: { new: [] } });
  });

  it("no session is created while the agent warms up", async () => {
    const { app } = agentBridge();
    useAgentStore.setState({ warmupStatus: "warming" });
    await store().createSession();
    expect(app.CreateAgentSession).not.toHaveBeenCalled();
  });

  it("deleting the open session forgets it, its messages and its commands, and closes the chat", async () => {
    const { app } = agentBridge();
    useAgentStore.setState({
      sessions: [session("s1"), session("s2")],
      activeSessionId: "s1",
      messages: { s1: [message("u", "user")], s2: [] },
      capabilities: { s1: { slashCommands: ["x"], skills: [] } },
      permissions: { s1: [{ sessionId: "s1", requestId: "r", toolName: "Bash", toolUseId: "t", input: "{}" }] },
    });
    await store().deleteSession("s1");
    expect(app.DeleteAgentSession).toHaveBeenCalledWith("s1");
    expect(store()).toMatchObject({
      sessions: [session("s2")],
      activeSessionId: null,
      messages: { s2: [] },
      capabilities: {},
      permissions: {},
    });
  });

  it("a failed delete is logged and changes nothing", async () => {
    agentBridge({ DeleteAgentSession: () => Promise.reject("会话不存在: s1") });
    useAgentStore.setState({ sessions: [session("s1")], activeSessionId: "s1", messages: { s1: [] } });
    const before = store().sessions;
    await store().deleteSession("s1");
    expect(console.error).toHaveBeenCalledWith("Failed to delete session:", "会话不存在: s1");
    expect(store()).toMatchObject({ sessions: before, activeSessionId: "s1", messages: { s1: [] } });
  });

  it.each([
    { title: "  Refactor parser  ", sent: "Refactor parser" },
    { title: "   ", sent: null },
    { title: "", sent: null },
  ])("renaming to $title", async ({ title, sent }) => {
    const { app } = agentBridge();
    useAgentStore.setState({ sessions: [session("s1")] });
    await store().renameSession("s1", title);
    if (sent === null) {
      expect(app.UpdateAgentSessionTitle).not.toHaveBeenCalled();
      expect(store().sessions[0]).toEqual(session("s1"));
    } else {
      expect(app.UpdateAgentSessionTitle).toHaveBeenCalledWith("s1", sent);
      expect(store().sessions[0].title).toBe(sent);
      expect(store().sessions[0].updatedAt).not.toBe(OLD);
    }
  });

  it("the working directory changes for the open session once the application took it", async () => {
    const { app } = agentBridge();
    useAgentStore.setState({ sessions: [session("s1"), session("s2")], activeSessionId: "s2" });
    await store().updateWorkingDirectory("/srv/project");
    expect(app.UpdateAgentSessionWorkingDirectory).toHaveBeenCalledWith("s2", "/srv/project");
    expect(store().sessions.map((s) => s.workingDirectory)).toEqual(["/work/s1", "/srv/project"]);
  });
});

describe("opening a session", () => {
  const stored = [message("1", "user", "q"), message("2", "tool"), message("3", "assistant", "a")];

  it("shows the stored messages", async () => {
    const { app } = agentBridge({ LoadAgentMessages: async () => stored });
    useAgentStore.setState({ sessions: [session("s1")], messages: { s1: [message("x", "user", "stale")] } });
    await store().setActiveSession("s1");
    expect(app.LoadAgentMessages).toHaveBeenCalledWith("s1");
    expect(store()).toMatchObject({ activeSessionId: "s1", messages: { s1: stored } });
  });

  it("keeps what the page holds when nothing is stored", async () => {
    agentBridge({ LoadAgentMessages: async () => [] });
    const held = [message("x", "user", "sent before the agent stored anything")];
    useAgentStore.setState({ sessions: [session("s1")], messages: { s1: held } });
    await store().setActiveSession("s1");
    expect(messagesOf()).toBe(held);
  });

  it("keeps an answer that is still streaming, which the application stores only once complete", async () => {
    const { emit } = await startTurn({ LoadAgentMessages: async () => [message("1", "user", "hello agent")] });
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "partial" });
    await store().setActiveSession("s2");
    await store().setActiveSession("s1");
    expect(lastOf()).toMatchObject({ role: "assistant", content: "partial", streaming: true });
  });

  it("a failed load is logged and keeps the list", async () => {
    agentBridge({ LoadAgentMessages: () => Promise.reject("unexpected end of JSON") });
    useAgentStore.setState({ sessions: [session("s1")], messages: { s1: stored } });
    await store().setActiveSession("s1");
    expect(console.error).toHaveBeenCalledWith("Failed to load messages:", "unexpected end of JSON");
    expect(messagesOf()).toBe(stored);
  });
});

describe("questions and usage", () => {
  const request = (requestId: string, sessionId = "s1") => ({
    sessionId,
    requestId,
    toolName: "Bash",
    toolUseId: `toolu_${requestId}`,
    input: '{"command":"ls"}',
  });
  const pendingOf = (id = "s1") => (store().permissions[id] ?? []).map((r) => r.requestId);

  it("a question waits until it is settled, once however often it is reported", async () => {
    const { emit } = await startTurn({ GetAgentPendingPermissions: async () => [request("r1"), request("r2")] });
    emit(agentEvent("permission.requested"), { ...request("r1"), title: "Run ls", extra: 1 });
    emit(agentEvent("permission.requested"), { ...request("r3", "s2") });
    emit(agentEvent("permission.requested"), { sessionId: "s1", toolName: "Bash" });
    await store().loadPermissions("s1");
    expect(pendingOf()).toEqual(["r1", "r2"]);
    expect(store().permissions.s1[0]).toEqual({ ...request("r1"), title: "Run ls" });
    expect(pendingOf("s2")).toEqual(["r3"]);

    emit(agentEvent("permission.resolved"), { sessionId: "s1", requestId: "r1", decision: "deny" });
    emit(agentEvent("permission.resolved"), { sessionId: "s1", requestId: "unknown", decision: "deny" });
    expect(pendingOf()).toEqual(["r2"]);
    emit(agentEvent("permission.resolved"), { sessionId: "s1", requestId: "r2", decision: "allow" });
    expect(store().permissions.s1).toBeUndefined();
  });

  it("an answer that fails still takes the card away: nobody waits for it any more", async () => {
    const { app, emit } = await startTurn({
      AnswerAgentPermission: () => Promise.reject("unknown permission request: r1"),
    });
    emit(agentEvent("permission.requested"), request("r1"));
    await store().answerPermission("s1", "r1", "allow", "ignored for an allow");
    expect(app.AnswerAgentPermission).toHaveBeenCalledWith("s1", "r1", "allow", "");
    expect(pendingOf()).toEqual([]);
  });

  it("each turn's usage is the session's last and adds to its totals", async () => {
    const { emit } = await startTurn();
    const turn = { inputTokens: 100, outputTokens: 20, cacheReadTokens: 3000, cacheCreationTokens: 40, costUsd: 0.25 };
    emit(agentEvent("run.usage"), { sessionId: "s1", ...turn, models: ["m", 3], contextTokens: "many" });
    emit(agentEvent("run.usage"), { sessionId: "s1", ...turn, costUsd: 0.5 });
    expect(store().sessions[0].usage).toEqual({
      ...turn,
      inputTokens: 200,
      outputTokens: 40,
      cacheReadTokens: 6000,
      cacheCreationTokens: 80,
      costUsd: 0.75,
    });
    expect(store().lastUsage.s1).toMatchObject({ costUsd: 0.5, models: [], contextTokens: 0 });
    expect(store().sessions[1].usage).toBeUndefined();
  });

  it("the mode and the budget change once the application took them; the default mode is stored as none", async () => {
    const { app } = await startTurn();
    await store().setPermissionMode("acceptEdits");
    await store().setBudget(1.5);
    expect(store().sessions[0]).toMatchObject({ permissionMode: "acceptEdits", maxBudgetUsd: 1.5 });
    await store().setPermissionMode("bypassPermissions");
    await store().setBudget(0);
    expect(store().sessions[0].permissionMode).toBeUndefined();
    expect(store().sessions[0].maxBudgetUsd).toBeUndefined();
    expect(app.SetAgentSessionPermissionMode.mock.calls).toEqual([
      ["s1", "acceptEdits"],
      ["s1", "bypassPermissions"],
    ]);
  });
});
