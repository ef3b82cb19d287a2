import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS, agentEvent, type ShellKind } from "../../bridge";
import { TooltipProvider } from "../../components/ui/tooltip";
import { useAgentStore } from "../../stores/agent";
import { startPageStores, stopPageStores } from "../../stores/pageStores";
import { useWindowSizeStore, measureWindow } from "../../stores/windowSize";
import { installFakeBridge } from "../../test/fakeBridge";
import type { AgentMessage, AgentSession, SessionStatus } from "../../types/agent";
import { AgentScreen } from "./AgentScreen";

const NOW = new Date().toISOString();

function session(id: string, status: SessionStatus = "idle", extra: Partial<AgentSession> = {}): AgentSession {
  return {
    id,
    title: `Session ${id}`,
    provider: "claude",
    workingDirectory: `/home/dev/${id}`,
    status,
    createdAt: NOW,
    updatedAt: NOW,
    ...extra,
  };
}

function message(id: string, role: string, content: string, extra: Partial<AgentMessage> = {}): AgentMessage {
  return { id, sessionId: "s1", role, content, timestamp: NOW, ...extra };
}

type Bound = (...args: unknown[]) => Promise<unknown>;

function agentBridge(
  { sessions = [] as AgentSession[], warmup = "ready", shell = "browser" as ShellKind } = {},
  overrides: Record<string, Bound> = {},
) {
  const app = {
    ListAgentSessions: async () => sessions,
    GetAgentWarmupStatus: async () => ({ status: warmup, message: "" }),
    CreateAgentSession: async () => session("new"),
    DeleteAgentSession: async () => null,
    UpdateAgentSessionTitle: async () => null,
    LoadAgentMessages: async () => [],
    SendAgentMessage: async () => null,
    CancelAgentRun: async () => null,
    UpdateAgentSessionWorkingDirectory: async () => null,
    SelectDirectory: async () => "",
    ...overrides,
  };
  const spied = Object.fromEntries(Object.entries(app).map(([name, fn]) => [name, vi.fn<Bound>(fn)]));
  const fake = installFakeBridge(spied, shell);
  startPageStores();
  return { app: spied, emit: (name: string, data: unknown) => act(() => fake.emit(name, data)) };
}

function renderScreen() {
  const user = userEvent.setup();
  const view = render(
    <TooltipProvider>
      <AgentScreen />
    </TooltipProvider>,
  );
  return { user, ...view };
}

const textArea = () => screen.getByRole("textbox", { name: "消息" });
const sendButton = () => screen.getByRole("button", { name: "发送" });
const rows = () => within(screen.getByRole("list", { name: "消息列表" })).getAllByRole("listitem");

// Opens the first session of the list and waits for its chat.
async function openSession(user: ReturnType<typeof userEvent.setup>, title = "Session s1") {
  await user.click(await screen.findByRole("button", { name: new RegExp(title) }));
  await screen.findByText("Claude");
}

// jsdom lays nothing out: the chat list gets a viewport of 600 px, and its
// content is as tall as the space the list reserves for its rows.
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("chat-list") ? 600 : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "scrollHeight", {
    configurable: true,
    get(this: HTMLElement) {
      if (!this.classList.contains("chat-list")) return 0;
      return parseFloat((this.firstElementChild as HTMLElement | null)?.style.height || "0");
    },
  });
});

afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  delete (HTMLElement.prototype as { scrollHeight?: number }).scrollHeight;
});

beforeEach(() => {
  useAgentStore.getState().reset();
  useWindowSizeStore.setState(measureWindow(1440, 810));
  Object.assign(window, { innerWidth: 1440, innerHeight: 810 });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  stopPageStores();
});

describe("before a session is open", () => {
  it("while the agent warms up: the loader, and no way to create a session or type", async () => {
    const { emit } = agentBridge({ warmup: "warming", sessions: [session("s1")] });
    const { user } = renderScreen();
    expect(await screen.findByText("Agent 正在准备中...")).toBeTruthy();
    expect(screen.getByRole("button", { name: "新建会话" })).toHaveProperty("disabled", true);

    await user.click(screen.getByRole("button", { name: /Session s1/ }));
    expect(textArea()).toHaveProperty("disabled", true);
    expect(textArea().getAttribute("placeholder")).toBe("Agent 正在准备中...");

    emit(EVENTS.agentWarmupStatus, { status: "ready" });
    expect(textArea()).toHaveProperty("disabled", false);
    expect(textArea().getAttribute("placeholder")).toBe("输入消息，Enter 发送，Shift+Enter 换行");
    expect(screen.getByRole("button", { name: "新建会话" })).toHaveProperty("disabled", false);
  });

  it("with the agent ready: the invitation to pick or create a session", async () => {
    agentBridge();
    renderScreen();
    expect(await screen.findByText("选择一个会话或创建新会话")).toBeTruthy();
    expect(screen.getByText("创建一个新会话开始使用 Agent")).toBeTruthy();
  });

  it("lists each session with its directory name, how long ago it changed and what it has cost", async () => {
    const hourAgo = new Date(Date.now() - 3_700_000).toISOString();
    const usage = { inputTokens: 9, outputTokens: 9, cacheReadTokens: 0, cacheCreationTokens: 0, costUsd: 1.237 };
    agentBridge({
      sessions: [
        session("s1", "running", { title: "", workingDirectory: "/home/dev/torvane/" }),
        session("s2", "interrupted", { updatedAt: hourAgo, workingDirectory: "", usage }),
      ],
    });
    renderScreen();
    const first = await screen.findByRole("button", { name: /新会话/ });
    expect(first.textContent).toBe("新会话torvane刚刚$0.0000");
    expect(screen.getByRole("button", { name: /Session s2/ }).textContent).toBe("Session s21小时前$1.24");
    expect(first.querySelector(".session-dot--running")).toBeTruthy();
  });
});

describe("a turn", () => {
  it("sends with Enter, breaks lines with Shift+Enter, and streams the answer with its tool calls", async () => {
    const { app, emit } = agentBridge({ sessions: [session("s1")] });
    const { user } = renderScreen();
    await openSession(user);
    expect(screen.getByText("发送消息开始对话")).toBeTruthy();
    expect(sendButton()).toHaveProperty("disabled", true);

    await user.type(textArea(), "first line{Shift>}{Enter}{/Shift}second line");
    expect(textArea()).toHaveProperty("value", "first line\nsecond line");
    await user.type(textArea(), "{Enter}");

    expect(app.SendAgentMessage).toHaveBeenCalledWith("s1", "first line\nsecond line");
    expect(textArea()).toHaveProperty("value", "");
    expect(textArea()).toHaveProperty("disabled", true);
    expect(textArea().getAttribute("placeholder")).toBe("Agent 运行中...");
    expect(screen.getByText("运行中")).toBeTruthy();
    expect(screen.getByRole("button", { name: "中断" })).toBeTruthy();
    const [question, answer] = rows();
    expect(question.textContent).toBe("first line\nsecond line");
    expect(answer.querySelector("[aria-busy=true] .chat-caret")).toBeTruthy();

    emit(agentEvent("message.delta"), { sessionId: "s1", data: "Reading " });
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "the file." });
    emit(agentEvent("tool.started"), {
      sessionId: "s1",
      toolUseId: "t1",
      toolName: "Read",
      input: '{"file_path":"a.txt"}',
    });
    expect(rows()[1].textContent).toContain("Reading the file.");
    const card = screen.getByRole("button", { name: /Read/ });
    expect(card.textContent).toBe("Readrunning");
    expect(card.getAttribute("aria-expanded")).toBe("false");

    emit(agentEvent("tool.finished"), {
      sessionId: "s1",
      toolUseId: "t1",
      toolName: "Read",
      output: "hello from a.txt",
      isError: false,
    });
    expect(card.textContent).toBe("Readdone");
    await user.click(card);
    expect(screen.getByText("Input").nextElementSibling?.textContent).toBe('{"file_path":"a.txt"}');
    expect(screen.getByText("Output").nextElementSibling?.textContent).toBe("hello from a.txt");

    emit(agentEvent("message.completed"), { sessionId: "s1", data: "Reading the file." });
    emit(agentEvent("run.completed"), { sessionId: "s1" });
    expect(rows()[1].querySelector(".chat-caret")).toBeNull();
    expect(screen.getByText("空闲")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "中断" })).toBeNull();
    expect(textArea()).toHaveProperty("disabled", false);
  });

  it("中断 shows the session interrupted until the turn's failure arrives", async () => {
    const { app, emit } = agentBridge({ sessions: [session("s1")] });
    const { user } = renderScreen();
    await openSession(user);
    await user.type(textArea(), "long job{Enter}");
    await user.click(screen.getByRole("button", { name: "中断" }));
    expect(app.CancelAgentRun).toHaveBeenCalledWith("s1");
    expect(await screen.findByText("已中断")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "中断" })).toBeNull();

    emit(agentEvent("run.failed"), { sessionId: "s1", error: "Cancelled" });
    expect(screen.getByText("空闲")).toBeTruthy();
  });

  it("a failed tool shows as a failed card, and a failed turn says why in its answer", async () => {
    const { emit } = agentBridge({ sessions: [session("s1")] });
    const { user } = renderScreen();
    await openSession(user);
    await user.type(textArea(), "hello{Enter}");
    for (const toolUseId of ["t1", "t2"]) {
      emit(agentEvent("tool.started"), { sessionId: "s1", toolUseId, toolName: "Bash", input: toolUseId });
    }
    emit(agentEvent("tool.finished"), {
      sessionId: "s1",
      toolUseId: "t2",
      toolName: "Bash",
      output: "Exit code 1",
      isError: true,
    });
    expect(screen.getAllByRole("button", { name: /Bash/ }).map((card) => card.textContent)).toEqual([
      "Bashrunning",
      "Bashfailed",
    ]);

    const why = "Claude Code process exited with code 1: no access\nrun it otherwise";
    emit(agentEvent("run.failed"), { sessionId: "s1", error: why });
    const alert = within(rows()[1]).getByRole("alert");
    expect(alert.textContent).toBe(why);
    expect(rows()[1].querySelector(".chat-caret")).toBeNull();
    expect(screen.getByText("空闲")).toBeTruthy();
  });

  it("shows an answer's markup as text and its fenced blocks as code", async () => {
    const answer = 'Try <b>this</b> & <img src=x onerror="alert(1)">\n```sh\necho "<hi>"\n```\nthen `done`.';
    agentBridge({ sessions: [session("s1")] }, { LoadAgentMessages: async () => [message("a", "assistant", answer)] });
    const { user, container } = renderScreen();
    await openSession(user);
    const bubble = rows()[0];
    expect(bubble.textContent).toBe('Try <b>this</b> & <img src=x onerror="alert(1)">\necho "<hi>"\n\nthen `done`.');
    expect(container.querySelector("b, img")).toBeNull();
    expect(bubble.querySelector("pre")?.textContent).toBe('echo "<hi>"\n');
  });

  it("shows the user's and the agent's messages, not the stored tool messages", async () => {
    const stored = [
      message("1", "user", "question"),
      message("2", "tool", "", { toolCalls: [{ toolName: "Read", input: "", output: "x", status: "finished" }] }),
      message("3", "assistant", "answer"),
    ];
    agentBridge({ sessions: [session("s1")] }, { LoadAgentMessages: async () => stored });
    const { user } = renderScreen();
    await openSession(user);
    expect(rows().map((r) => r.textContent)).toEqual(["question", "answer"]);
  });

  it("draws only the rows near the end of a long chat", async () => {
    const stored = Array.from({ length: 2000 }, (_, i) => message(`m${i}`, i % 2 ? "assistant" : "user", `text ${i}`));
    agentBridge({ sessions: [session("s1")] }, { LoadAgentMessages: async () => stored });
    const { user } = renderScreen();
    await openSession(user);
    await waitFor(() => expect(rows().at(-1)?.textContent).toBe("text 1999"));
    expect(rows().length).toBeLessThan(30);
  });
});

describe("the composer", () => {
  it.each([
    { name: "the agent warming up", status: "idle" as const, warmup: "warming", text: "hi" },
    { name: "a running session", status: "running" as const, warmup: "ready", text: "hi" },
    { name: "blank text", status: "idle" as const, warmup: "ready", text: "   " },
  ])("cannot send with $name", async ({ status, warmup, text }) => {
    const { app } = agentBridge({ sessions: [session("s1", status)], warmup });
    const { user } = renderScreen();
    await openSession(user);
    if (!(textArea() as HTMLTextAreaElement).disabled) await user.type(textArea(), `${text}{Enter}`);
    expect(sendButton()).toHaveProperty("disabled", true);
    expect(app.SendAgentMessage).not.toHaveBeenCalled();
  });

  it("offers the session's slash commands, each with one leading slash, and a choice fills the text area", async () => {
    const { emit } = agentBridge({ sessions: [session("s1")] });
    const { user } = renderScreen();
    await openSession(user);
    const slash = screen.getByRole("button", { name: "Slash commands" });
    expect(slash).toHaveProperty("disabled", true);

    emit(agentEvent("session.initialized"), { sessionId: "s1", slashCommands: ["/clear", "review"], skills: [] });
    expect(slash).toHaveProperty("disabled", false);
    await user.type(textArea(), "draft");
    await user.click(slash);
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["/clear", "/review"]);
    await user.click(items[1]);
    expect(textArea()).toHaveProperty("value", "/review ");
    await waitFor(() => expect(document.activeElement).toBe(textArea()));
  });
});

describe("managing sessions", () => {
  it("creates a session and opens it", async () => {
    const { app } = agentBridge();
    const { user } = renderScreen();
    await user.click(await screen.findByRole("button", { name: "新建会话" }));
    expect(app.CreateAgentSession).toHaveBeenCalledWith({});
    expect(await screen.findByText("空闲")).toBeTruthy();
    expect(screen.getByText("/home/dev/new")).toBeTruthy();
  });

  it("renames through the page's own dialog, filled with the current title", async () => {
    const { app } = agentBridge({ sessions: [session("s1", "idle", { title: "" })] });
    const { user } = renderScreen();
    await user.click(await screen.findByRole("button", { name: "重命名会话" }));
    const field = await screen.findByRole("textbox", { name: "请输入会话名称:" });
    expect(field).toHaveProperty("value", "新会话");
    await user.click(screen.getByRole("button", { name: "取消" }));
    expect(app.UpdateAgentSessionTitle).not.toHaveBeenCalled();

    await user.click(screen.getByRole("button", { name: "重命名会话" }));
    const again = await screen.findByRole("textbox", { name: "请输入会话名称:" });
    await user.clear(again);
    await user.type(again, "  Parser work {Enter}");
    expect(app.UpdateAgentSessionTitle).toHaveBeenCalledWith("s1", "Parser work");
    expect(await screen.findByRole("button", { name: /Parser work/ })).toBeTruthy();
  });

  it("deleting the open session goes back to the invitation", async () => {
    const { app } = agentBridge({ sessions: [session("s1"), session("s2")] });
    const { user } = renderScreen();
    await openSession(user);
    const row = screen.getByRole("button", { name: /Session s1/ }).closest("li")!;
    await user.click(within(row).getByRole("button", { name: "删除会话" }));
    expect(app.DeleteAgentSession).toHaveBeenCalledWith("s1");
    expect(await screen.findByText("选择一个会话或创建新会话")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Session s1/ })).toBeNull();
  });

  it("folds to status dots, by hand or when the window gets compact, and picks sessions from there", async () => {
    agentBridge({ sessions: [session("s1", "running"), session("s2")] });
    const { user } = renderScreen();
    await screen.findByRole("button", { name: /Session s1/ });
    await user.click(screen.getByRole("button", { name: "收起会话列表" }));
    const chip = screen.getByRole("button", { name: "Session s2" });
    expect(chip.querySelector(".session-dot--idle")).toBeTruthy();
    await user.click(chip);
    expect(await screen.findByText("Claude")).toBeTruthy();
    expect(chip.getAttribute("aria-current")).toBe("true");

    await user.click(screen.getByRole("button", { name: "展开会话列表" }));
    expect(screen.getByText("Sessions")).toBeTruthy();
    act(() => useWindowSizeStore.setState(measureWindow(900, 700)));
    expect(screen.queryByText("Sessions")).toBeNull();
  });
});

describe("the working directory", () => {
  it("in browser mode is asked for in the page", async () => {
    const { app } = agentBridge({ sessions: [session("s1")], shell: "browser" });
    const { user } = renderScreen();
    await openSession(user);
    await user.click(screen.getByRole("button", { name: "工作目录 /home/dev/s1" }));
    const field = await screen.findByRole("textbox", { name: "请输入工作目录路径:" });
    await user.clear(field);
    await user.type(field, "/srv/app{Enter}");
    expect(app.SelectDirectory).not.toHaveBeenCalled();
    expect(app.UpdateAgentSessionWorkingDirectory).toHaveBeenCalledWith("s1", "/srv/app");
    expect(await screen.findByText("/srv/app")).toBeTruthy();
  });

  it.each([
    { chosen: "/picked/dir", updated: true },
    { chosen: "", updated: false },
  ])("with the desktop shell comes from the folder chooser ($chosen)", async ({ chosen, updated }) => {
    const { app } = agentBridge(
      { sessions: [session("s1", "idle", { workingDirectory: "" })], shell: "desktop" },
      { SelectDirectory: async () => chosen },
    );
    const { user } = renderScreen();
    await openSession(user);
    await user.click(screen.getByRole("button", { name: "选择工作目录" }));
    await waitFor(() => expect(app.SelectDirectory).toHaveBeenCalled());
    if (updated) {
      expect(await screen.findByText(chosen)).toBeTruthy();
      expect(app.UpdateAgentSessionWorkingDirectory).toHaveBeenCalledWith("s1", chosen);
    } else {
      expect(app.UpdateAgentSessionWorkingDirectory).not.toHaveBeenCalled();
      expect(screen.getByRole("button", { name: "选择工作目录" })).toBeTruthy();
    }
  });
});

describe("asking before a tool", () => {
  const ask = (extra: Record<string, unknown>) => ({
    sessionId: "s1",
    requestId: "r1",
    toolUseId: "toolu_1",
    ...extra,
  });
  const card = () => screen.getByRole("group", { name: /权限请求/ });

  it.each([
    {
      name: "Bash: the command",
      event: ask({ toolName: "Bash", input: JSON.stringify({ command: "rm -rf build", description: "Clean up" }) }),
      title: "Agent 请求使用 Bash",
      shows: { 命令: "rm -rf build" },
      text: ["Clean up"],
    },
    {
      name: "Edit: the file and a line diff",
      event: ask({
        toolName: "Edit",
        title: "Claude wants to edit main.c",
        input: JSON.stringify({ file_path: "/p/main.c", old_string: "int a;\nint b;", new_string: "int a;\nlong b;" }),
      }),
      title: "Claude wants to edit main.c",
      shows: { 文件: "/p/main.c" },
      diff: [" int a;", "-int b;", "+long b;"],
    },
    {
      name: "Write: the file and its content",
      event: ask({
        toolName: "Write",
        decisionReason: "outside the working directory",
        blockedPath: "/etc/motd",
        input: JSON.stringify({ file_path: "/etc/motd", content: "hello\nworld" }),
      }),
      title: "Agent 请求使用 Write",
      shows: { 文件: "/etc/motd", 内容: "hello\nworld" },
      text: ["原因：outside the working directory", "涉及路径：/etc/motd"],
    },
    {
      name: "another tool: its input",
      event: ask({ toolName: "WebFetch", input: '{"url":"https://example.com"}' }),
      title: "Agent 请求使用 WebFetch",
      shows: { 参数: '{\n  "url": "https://example.com"\n}' },
    },
  ])("shows what the tool will do: $name", async ({ event, title, shows, text, diff }) => {
    const { emit } = agentBridge({ sessions: [session("s1", "running")] });
    const { user } = renderScreen();
    await openSession(user);
    emit(agentEvent("permission.requested"), event);
    expect(within(card()).getByText(title)).toBeTruthy();
    for (const [label, content] of Object.entries(shows)) {
      expect(within(card()).getByLabelText(label).textContent).toBe(content);
    }
    for (const line of text ?? []) expect(within(card()).getByText(line)).toBeTruthy();
    if (diff) {
      const lines = card().querySelectorAll(".permission-diff__line");
      expect([...lines].map((l) => l.textContent)).toEqual(diff);
      expect([...lines].map((l) => l.className.split("--")[1])).toEqual(["same", "removed", "added"]);
    }
  });

  it("answers allow, allow for the session, and deny with a reason; the card goes once answered", async () => {
    const { app, emit } = agentBridge(
      { sessions: [session("s1", "running")] },
      { AnswerAgentPermission: async () => null },
    );
    const { user } = renderScreen();
    await openSession(user);
    const bash = (requestId: string) =>
      emit(agentEvent("permission.requested"), ask({ requestId, toolName: "Bash", input: '{"command":"ls"}' }));

    bash("r1");
    await user.click(within(card()).getByRole("button", { name: "允许" }));
    expect(app.AnswerAgentPermission).toHaveBeenLastCalledWith("s1", "r1", "allow", "");
    await waitFor(() => expect(screen.queryByRole("group", { name: /权限请求/ })).toBeNull());

    bash("r2");
    await user.type(within(card()).getByLabelText("拒绝理由"), "no network");
    await user.click(within(card()).getByRole("button", { name: "本会话始终允许" }));
    expect(app.AnswerAgentPermission).toHaveBeenLastCalledWith("s1", "r2", "allow_session", "");

    bash("r3");
    await user.type(within(card()).getByLabelText("拒绝理由"), "  not in my home ");
    await user.click(within(card()).getByRole("button", { name: "拒绝" }));
    expect(app.AnswerAgentPermission).toHaveBeenLastCalledWith("s1", "r3", "deny", "not in my home");

    // Settled elsewhere (中断, another page, the agent gone): the card goes.
    bash("r4");
    emit(agentEvent("permission.resolved"), { sessionId: "s1", requestId: "r4", decision: "deny" });
    expect(screen.queryByRole("group", { name: /权限请求/ })).toBeNull();
  });

  it("a page opened while a turn waits shows the question again", async () => {
    const pending = ask({ toolName: "Bash", input: '{"command":"make test"}' });
    const { app } = agentBridge(
      { sessions: [session("s1", "running")] },
      { GetAgentPendingPermissions: async () => [pending] },
    );
    const { user } = renderScreen();
    await openSession(user);
    expect(app.GetAgentPendingPermissions).toHaveBeenCalledWith("s1");
    expect(within(await screen.findByRole("group", { name: /权限请求/ })).getByLabelText("命令").textContent).toBe(
      "make test",
    );
  });

  it("the header switches the session's mode by name", async () => {
    const { app } = agentBridge(
      { sessions: [session("s1", "running", { permissionMode: "plan" })] },
      { SetAgentSessionPermissionMode: async () => null },
    );
    const { user } = renderScreen();
    await openSession(user);
    const mode = screen.getByRole("button", { name: "权限模式" });
    expect(mode.textContent).toBe("只读规划");
    await user.click(mode);
    expect((await screen.findAllByRole("menuitemradio")).map((item) => item.textContent)).toEqual([
      "全部允许",
      "询问",
      "自动接受编辑",
      "只读规划",
    ]);
    await user.click(screen.getByRole("menuitemradio", { name: "询问" }));
    expect(app.SetAgentSessionPermissionMode).toHaveBeenCalledWith("s1", "default");
    await waitFor(() => expect(screen.getByRole("button", { name: "权限模式" }).textContent).toBe("询问"));
  });
});

describe("usage and budget", () => {
  const usage = (extra: Record<string, unknown> = {}) => ({
    sessionId: "s1",
    inputTokens: 1520,
    outputTokens: 384,
    cacheReadTokens: 40960,
    cacheCreationTokens: 2048,
    costUsd: 0.04731,
    durationMs: 5100,
    numTurns: 3,
    models: ["claude-sonnet-4-5"],
    contextTokens: 120000,
    contextWindow: 200000,
    ...extra,
  });
  const turnUsage = () => screen.getByLabelText("上一轮用量");
  const meter = () => screen.getByRole("meter", { name: "上下文" });

  it("the header shows the last turn's figures and cost, the session's total, and how full the context is", async () => {
    const total = { inputTokens: 10, outputTokens: 10, cacheReadTokens: 0, cacheCreationTokens: 0, costUsd: 0.5 };
    const { emit } = agentBridge({ sessions: [session("s1", "running", { usage: total })] });
    const { user } = renderScreen();
    await openSession(user);
    expect(turnUsage().textContent).toBe("上一轮—");
    expect(screen.getByLabelText("本会话费用").textContent).toBe("$0.5000");
    expect(screen.queryByRole("meter")).toBeNull();

    emit(agentEvent("run.usage"), usage());
    expect(turnUsage().textContent).toBe("上一轮输入 1,520输出 384缓存读 40,960缓存写 2,048$0.0473");
    expect(screen.getByLabelText("上一轮费用").getAttribute("data-usd")).toBe("0.04731");
    expect(screen.getByLabelText("本会话费用").textContent).toBe("$0.5473");
    expect(meter().getAttribute("aria-valuenow")).toBe("120000");
    expect(meter().getAttribute("aria-valuemax")).toBe("200000");
    expect(meter().closest(".context-meter")?.textContent).toBe("60%");
    expect(meter().closest(".context-meter")?.classList.contains("context-meter--warning")).toBe(false);
  });

  it.each([
    [159_999, false],
    [160_000, true],
    [250_000, true],
  ])("the context meter at %i of 200,000 tokens warns: %s", async (contextTokens, warns) => {
    const { emit } = agentBridge({ sessions: [session("s1")] });
    const { user } = renderScreen();
    await openSession(user);
    emit(agentEvent("run.usage"), usage({ contextTokens }));
    expect(meter().closest(".context-meter")?.classList.contains("context-meter--warning")).toBe(warns);
  });

  it("a turn the budget stopped, or a message it refuses, says so in the chat", async () => {
    let refuse = false;
    const { emit } = agentBridge(
      { sessions: [session("s1")] },
      {
        SendAgentMessage: async () => {
          if (refuse) throw new Error("已达到本会话预算");
          return null;
        },
      },
    );
    const { user } = renderScreen();
    await openSession(user);
    await user.type(textArea(), "go on{Enter}");
    emit(agentEvent("run.failed"), { sessionId: "s1", error: "已达到本会话预算" });
    expect(within(rows()[1]).getByRole("alert").textContent).toBe("已达到本会话预算");

    refuse = true;
    await user.type(textArea(), "and more{Enter}");
    await waitFor(() => expect(within(rows()[3]).getByRole("alert").textContent).toBe("已达到本会话预算"));
    expect(screen.getByText("空闲")).toBeTruthy();
  });

  it("the budget is asked for in the page and shown in the header", async () => {
    const { app } = agentBridge({ sessions: [session("s1")] }, { SetAgentSessionBudget: async () => null });
    const { user } = renderScreen();
    await openSession(user);
    await user.click(screen.getByRole("button", { name: "设置本会话预算" }));
    const dialog = await screen.findByRole("dialog");
    const field = within(dialog).getByRole("textbox");
    await user.type(field, "two dollars{Enter}");
    // Not an amount: asked again.
    await user.clear(await within(await screen.findByRole("dialog")).findByRole("textbox"));
    await user.type(within(screen.getByRole("dialog")).getByRole("textbox"), "2.5{Enter}");
    await waitFor(() => expect(app.SetAgentSessionBudget).toHaveBeenCalledWith("s1", 2.5));
    expect(app.SetAgentSessionBudget).toHaveBeenCalledTimes(1);
    expect(await screen.findByRole("button", { name: "本会话预算 $2.50" })).toBeTruthy();
  });
});
