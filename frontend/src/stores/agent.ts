// The coding agent's chats as the page sees them: the sessions, the messages
// of each, what each session's agent offers, and the warm-up state. The
// application stores the chats; this store keeps a live copy that the
// agent's events update while a turn streams in.
//
// The page's event router feeds it for the page's whole life (see
// agentEventRoutes), so a turn is followed to its end whatever screen is
// shown, and coming back to the chat finds it as it ended.
import { create } from "zustand";
import { EVENTS, agentEvent, callBackend, errorText, type EventHandler, type EventRoutes } from "../bridge";
import type {
  AgentEvent,
  AgentMessage,
  AgentSession,
  PermissionDecision,
  PermissionMode,
  PermissionRequest,
  RunUsage,
  SessionCapabilities,
  SessionStatus,
  WarmupStatus,
  WarmupStatusEvent,
} from "../types/agent";
import {
  hasStreamingAnswer,
  inputDisabled,
  newMessageId,
  stringList,
  withDelta,
  withLastCompleted,
  withStreamingStopped,
  withToolFinished,
  withToolStarted,
  withTurnFailed,
  type FinishedTool,
} from "./agentMessages";
import { permissionRequestOf, runUsageOf, withRequest, withUsageAdded } from "./agentUsage";

// What a message to a session whose budget is spent is refused with, and
// what the chat then says.
export const BUDGET_REACHED = "已达到本会话预算";

export interface AgentState {
  sessions: AgentSession[];
  activeSessionId: string | null;
  messages: Record<string, AgentMessage[]>;
  capabilities: Record<string, SessionCapabilities>;
  warmupStatus: WarmupStatus;
  warmupError: string;
  // Per session: the agent's questions waiting for an answer, oldest first.
  permissions: Record<string, PermissionRequest[]>;
  // Per session: what its last turn used, once one has ended here.
  lastUsage: Record<string, RunUsage>;
}

export interface AgentActions {
  loadSessions: () => Promise<void>;
  createSession: () => Promise<void>;
  deleteSession: (id: string) => Promise<void>;
  renameSession: (id: string, title: string) => Promise<void>;
  setActiveSession: (id: string) => Promise<void>;
  loadMessages: (id: string) => Promise<void>;
  sendMessage: (text: string) => Promise<void>;
  cancelRun: () => Promise<void>;
  updateWorkingDirectory: (dir: string) => Promise<void>;
  // For the active session; a running turn follows the new mode at once.
  setPermissionMode: (mode: PermissionMode) => Promise<void>;
  // For the active session, in USD; 0 for no limit.
  setBudget: (maxBudgetUsd: number) => Promise<void>;
  // Fetches the session's open questions (a page loaded while a turn waits).
  loadPermissions: (sessionId: string) => Promise<void>;
  answerPermission: (
    sessionId: string,
    requestId: string,
    decision: PermissionDecision,
    message?: string,
  ) => Promise<void>;
  addPermission: (request: PermissionRequest) => void;
  removePermission: (sessionId: string, requestId: string) => void;
  // A turn ended and reported its usage: it is the session's last, and adds
  // to its totals.
  recordUsage: (sessionId: string, usage: RunUsage) => void;
  setSessionStatus: (id: string, status: SessionStatus) => void;
  setWarmupStatus: (status: WarmupStatus, message: string) => void;
  // Streamed text is gathered and appended once a frame (queueDelta), or at
  // once by flushDeltas, which every other event calls first so that each
  // rule sees the events in their order.
  queueDelta: (sessionId: string, data: string) => void;
  flushDeltas: () => void;
  appendDelta: (sessionId: string, data: string) => void;
  addToolCall: (sessionId: string, toolName: string, input: string, toolUseId?: string) => void;
  updateToolCall: (sessionId: string, finished: FinishedTool) => void;
  completeMessage: (sessionId: string) => void;
  setCapabilities: (sessionId: string, capabilities: SessionCapabilities) => void;
  // The turn ended (completed, failed, or an error of the session): its
  // answer stops streaming and the session is idle.
  endTurn: (sessionId: string) => void;
  // The turn failed: its answer says why, then the turn ends.
  failTurn: (sessionId: string, error: string) => void;
  // The agent's process died: every running session is interrupted.
  interruptRunningSessions: () => void;
  // Back to the state of a page just loaded.
  reset: () => void;
}

export type AgentStore = AgentState & AgentActions;

export function initialState(): AgentState {
  return {
    sessions: [],
    activeSessionId: null,
    messages: {},
    capabilities: {},
    warmupStatus: "idle",
    warmupError: "",
    permissions: {},
    lastUsage: {},
  };
}

const nowText = () => new Date().toISOString();
const text = (value: unknown) => (typeof value === "string" ? value : "");

// Asks for the next frame, or the next turn where frames are not drawn.
function nextFrame(run: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const handle = requestAnimationFrame(run);
    return () => cancelAnimationFrame(handle);
  }
  const handle = setTimeout(run, 0);
  return () => clearTimeout(handle);
}

export const useAgentStore = create<AgentStore>()((set, get) => {
  // A session's list is changed only when the page holds one for it: a
  // session that was never opened here has nothing to grow.
  const changeMessages = (sessionId: string | undefined, change: (list: AgentMessage[]) => AgentMessage[]) => {
    if (!sessionId) return;
    set((s) => {
      const list = s.messages[sessionId];
      if (!list) return s;
      const next = change(list);
      return next === list ? s : { messages: { ...s.messages, [sessionId]: next } };
    });
  };

  const endTurn = (sessionId: string) => {
    if (!sessionId) return;
    changeMessages(sessionId, withStreamingStopped);
    get().setSessionStatus(sessionId, "idle");
  };

  // Streamed text comes in many small pieces, each its own event. They are
  // gathered and applied once a frame, so that a long chat is drawn again at
  // most once a frame however fast the agent writes.
  let pendingDeltas = new Map<string, string[]>();
  let cancelFrame: (() => void) | null = null;
  const flushDeltas = () => {
    cancelFrame?.();
    cancelFrame = null;
    const gathered = pendingDeltas;
    if (gathered.size === 0) return;
    pendingDeltas = new Map();
    for (const [sessionId, pieces] of gathered) get().appendDelta(sessionId, pieces.join(""));
  };
  const queueDelta = (sessionId: string, data: string) => {
    if (!sessionId || data === "") return;
    const pieces = pendingDeltas.get(sessionId);
    if (pieces) pieces.push(data);
    else pendingDeltas.set(sessionId, [data]);
    cancelFrame ??= nextFrame(() => {
      cancelFrame = null;
      flushDeltas();
    });
  };

  const activeSession = () => {
    const { sessions, activeSessionId } = get();
    return sessions.find((s) => s.id === activeSessionId);
  };

  return {
    ...initialState(),

    loadSessions: async () => {
      try {
        const sessions = await callBackend<AgentSession[] | null>("ListAgentSessions", [], { fallback: [] });
        set({ sessions: sessions ?? [] });
      } catch (error) {
        console.error("Failed to load agent sessions:", error);
      }
      try {
        const warmup = await callBackend<WarmupStatusEvent>("GetAgentWarmupStatus");
        if (warmup?.status) set({ warmupStatus: warmup.status, warmupError: text(warmup.message) });
      } catch {
        // The warm-up state then stays as the events last reported it.
      }
    },

    createSession: async () => {
      if (get().warmupStatus === "warming") return;
      try {
        const session = await callBackend<AgentSession>("CreateAgentSession", [{}]);
        if (!session) return;
        set((s) => ({
          sessions: [session, ...s.sessions],
          activeSessionId: session.id,
          messages: { ...s.messages, [session.id]: [] },
        }));
      } catch (error) {
        console.error("Failed to create session:", error);
      }
    },

    deleteSession: async (id) => {
      try {
        await callBackend("DeleteAgentSession", [id]);
      } catch (error) {
        console.error("Failed to delete session:", error);
        return;
      }
      set((s) => {
        const messages = { ...s.messages };
        const capabilities = { ...s.capabilities };
        const permissions = { ...s.permissions };
        const lastUsage = { ...s.lastUsage };
        delete messages[id];
        delete capabilities[id];
        delete permissions[id];
        delete lastUsage[id];
        return {
          sessions: s.sessions.filter((x) => x.id !== id),
          messages,
          capabilities,
          permissions,
          lastUsage,
          activeSessionId: s.activeSessionId === id ? null : s.activeSessionId,
        };
      });
    },

    renameSession: async (id, title) => {
      const trimmed = title.trim();
      if (trimmed === "") return;
      try {
        await callBackend("UpdateAgentSessionTitle", [id, trimmed]);
        set((s) => ({
          sessions: s.sessions.map((x) => (x.id === id ? { ...x, title: trimmed, updatedAt: nowText() } : x)),
        }));
      } catch (error) {
        console.error("Failed to rename session:", error);
      }
    },

    setActiveSession: async (id) => {
      set({ activeSessionId: id });
      await Promise.all([get().loadMessages(id), get().loadPermissions(id)]);
    },

    loadMessages: async (id) => {
      try {
        const stored = await callBackend<AgentMessage[] | null>("LoadAgentMessages", [id], { fallback: [] });
        if (!stored || stored.length === 0) return;
        flushDeltas();
        set((s) => {
          // The application stores an answer only once it is complete: while
          // one still streams in, the page's list holds more than the stored one.
          if (hasStreamingAnswer(s.messages[id])) return s;
          return { messages: { ...s.messages, [id]: stored } };
        });
      } catch (error) {
        console.error("Failed to load messages:", error);
      }
    },

    sendMessage: async (input) => {
      const content = input.trim();
      const session = activeSession();
      if (content === "" || !session || inputDisabled(session.status, get().warmupStatus)) return;
      const id = session.id;
      flushDeltas();
      const now = nowText();
      const question: AgentMessage = { id: newMessageId(), sessionId: id, role: "user", content, timestamp: now };
      const answer: AgentMessage = {
        id: newMessageId(),
        sessionId: id,
        role: "assistant",
        content: "",
        toolCalls: [],
        timestamp: now,
        streaming: true,
      };
      set((s) => ({ messages: { ...s.messages, [id]: [...(s.messages[id] ?? []), question, answer] } }));
      get().setSessionStatus(id, "running");
      try {
        await callBackend("SendAgentMessage", [id, content]);
      } catch (error) {
        console.error("Failed to send agent message:", error);
        flushDeltas();
        // A spent budget is the one refusal the user acts on here: the
        // answer says so. Others are only logged.
        if (errorText(error) === BUDGET_REACHED) get().failTurn(id, BUDGET_REACHED);
        else endTurn(id);
      }
    },

    cancelRun: async () => {
      const id = get().activeSessionId;
      if (!id) return;
      try {
        await callBackend("CancelAgentRun", [id]);
        // The turn's closing event may overtake the call's answer; a turn
        // that has already ended stays ended.
        if (get().sessions.find((s) => s.id === id)?.status === "running") get().setSessionStatus(id, "interrupted");
      } catch (error) {
        console.error("Failed to cancel run:", error);
      }
    },

    updateWorkingDirectory: async (dir) => {
      const id = get().activeSessionId;
      if (!id) return;
      try {
        await callBackend("UpdateAgentSessionWorkingDirectory", [id, dir]);
        set((s) => ({ sessions: s.sessions.map((x) => (x.id === id ? { ...x, workingDirectory: dir } : x)) }));
      } catch (error) {
        console.error("Failed to update working directory:", error);
      }
    },

    setPermissionMode: async (mode) => {
      const id = get().activeSessionId;
      if (!id) return;
      try {
        await callBackend("SetAgentSessionPermissionMode", [id, mode]);
        const stored = mode === "bypassPermissions" ? undefined : mode;
        set((s) => ({ sessions: s.sessions.map((x) => (x.id === id ? { ...x, permissionMode: stored } : x)) }));
      } catch (error) {
        console.error("Failed to set permission mode:", error);
      }
    },

    setBudget: async (maxBudgetUsd) => {
      const id = get().activeSessionId;
      if (!id) return;
      try {
        await callBackend("SetAgentSessionBudget", [id, maxBudgetUsd]);
        const stored = maxBudgetUsd > 0 ? maxBudgetUsd : undefined;
        set((s) => ({ sessions: s.sessions.map((x) => (x.id === id ? { ...x, maxBudgetUsd: stored } : x)) }));
      } catch (error) {
        console.error("Failed to set budget:", error);
      }
    },

    loadPermissions: async (sessionId) => {
      try {
        const pending = await callBackend<PermissionRequest[] | null>("GetAgentPendingPermissions", [sessionId], {
          fallback: [],
        });
        for (const request of pending ?? []) {
          const known = permissionRequestOf({ ...request, sessionId });
          if (known) get().addPermission(known);
        }
      } catch (error) {
        console.error("Failed to load permission requests:", error);
      }
    },

    answerPermission: async (sessionId, requestId, decision, message = "") => {
      try {
        await callBackend("AnswerAgentPermission", [
          sessionId,
          requestId,
          decision,
          decision === "deny" ? message : "",
        ]);
      } catch (error) {
        // Answered elsewhere, or its turn has gone: nobody waits for it.
        console.error("Failed to answer permission request:", error);
      }
      get().removePermission(sessionId, requestId);
    },

    addPermission: (request) =>
      set((s) => {
        const list = s.permissions[request.sessionId];
        const next = withRequest(list, request);
        return next === list ? s : { permissions: { ...s.permissions, [request.sessionId]: next } };
      }),

    removePermission: (sessionId, requestId) =>
      set((s) => {
        const list = s.permissions[sessionId];
        if (!list?.some((r) => r.requestId === requestId)) return s;
        const permissions = { ...s.permissions, [sessionId]: list.filter((r) => r.requestId !== requestId) };
        if (permissions[sessionId].length === 0) delete permissions[sessionId];
        return { permissions };
      }),

    recordUsage: (sessionId, usage) =>
      set((s) => ({
        lastUsage: { ...s.lastUsage, [sessionId]: usage },
        sessions: s.sessions.map((x) => (x.id === sessionId ? { ...x, usage: withUsageAdded(x.usage, usage) } : x)),
      })),

    setSessionStatus: (id, status) =>
      set((s) =>
        s.sessions.some((x) => x.id === id)
          ? { sessions: s.sessions.map((x) => (x.id === id ? { ...x, status, updatedAt: nowText() } : x)) }
          : s,
      ),

    setWarmupStatus: (status, message) => set({ warmupStatus: status, warmupError: message }),
    queueDelta,
    flushDeltas,
    appendDelta: (sessionId, data) => changeMessages(sessionId, (list) => withDelta(list, data)),
    addToolCall: (sessionId, toolName, input, toolUseId) =>
      changeMessages(sessionId, (list) => withToolStarted(list, toolName, input, toolUseId)),
    updateToolCall: (sessionId, finished) => changeMessages(sessionId, (list) => withToolFinished(list, finished)),
    completeMessage: (sessionId) => changeMessages(sessionId, withLastCompleted),

    setCapabilities: (sessionId, capabilities) =>
      set((s) => ({ capabilities: { ...s.capabilities, [sessionId]: capabilities } })),

    endTurn,

    failTurn: (sessionId, error) => {
      const turnOpen = get().sessions.some((x) => x.id === sessionId && x.status === "running");
      changeMessages(sessionId, (list) => withTurnFailed(list, error, turnOpen));
      endTurn(sessionId);
    },

    interruptRunningSessions: () => {
      for (const session of get().sessions) {
        if (session.status !== "running") continue;
        changeMessages(session.id, withStreamingStopped);
        get().setSessionStatus(session.id, "interrupted");
      }
    },

    reset: () => {
      // Text gathered for the chats that go is dropped with them.
      cancelFrame?.();
      cancelFrame = null;
      pendingDeltas = new Map();
      set(initialState());
    },
  };
});

const agent = () => useAgentStore.getState();

// Wraps the handler of any event but streamed text, so that the text gathered
// before it lands first.
const inOrder =
  <T>(handle: (event: T) => void): EventHandler =>
  (data) => {
    agent().flushDeltas();
    handle(data as T);
  };

// The events the agent store follows, for the page's event router. Every
// handler names its session by the event's sessionId.
export const agentEventRoutes: EventRoutes = {
  [EVENTS.agentWarmupStatus]: inOrder((event: WarmupStatusEvent) => {
    if (event?.status) agent().setWarmupStatus(event.status, text(event.message));
  }),
  [agentEvent("message.delta")]: (data) => {
    const event = data as AgentEvent;
    agent().queueDelta(text(event?.sessionId), text(event?.data));
  },
  [agentEvent("session.initialized")]: inOrder((event: AgentEvent) => {
    if (!event?.sessionId) return;
    agent().setCapabilities(event.sessionId, {
      slashCommands: stringList(event.slashCommands),
      skills: stringList(event.skills),
    });
  }),
  [agentEvent("message.completed")]: inOrder((event: AgentEvent) => agent().completeMessage(text(event?.sessionId))),
  [agentEvent("tool.started")]: inOrder((event: AgentEvent) =>
    agent().addToolCall(text(event?.sessionId), text(event?.toolName), text(event?.input), text(event?.toolUseId)),
  ),
  [agentEvent("tool.finished")]: inOrder((event: AgentEvent) =>
    agent().updateToolCall(text(event?.sessionId), {
      toolUseId: text(event?.toolUseId),
      output: text(event?.output),
      isError: event?.isError === true,
    }),
  ),
  [agentEvent("run.completed")]: inOrder((event: AgentEvent) => agent().endTurn(text(event?.sessionId))),
  [agentEvent("run.failed")]: inOrder((event: AgentEvent) =>
    agent().failTurn(text(event?.sessionId), text(event?.error)),
  ),
  [agentEvent("error")]: inOrder((event: AgentEvent) => {
    console.error("[Agent Error]", event?.error);
    agent().endTurn(text(event?.sessionId));
  }),
  [agentEvent("permission.requested")]: inOrder((event: AgentEvent) => {
    const request = permissionRequestOf(event);
    if (request) agent().addPermission(request);
  }),
  [agentEvent("permission.resolved")]: inOrder((event: AgentEvent) =>
    agent().removePermission(text(event?.sessionId), text(event?.requestId)),
  ),
  [agentEvent("run.usage")]: inOrder((event: AgentEvent) => {
    const sessionId = text(event?.sessionId);
    if (sessionId) agent().recordUsage(sessionId, runUsageOf(event));
  }),
  [EVENTS.agentProcessCrashed]: inOrder(() => {
    console.warn("[Agent] Process crashed, marking running sessions as interrupted");
    agent().interruptRunningSessions();
  }),
};
