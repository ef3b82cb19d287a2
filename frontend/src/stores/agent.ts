// The coding agent's chats as the page sees them: the sessions, the messages
// of each, what each session's agent offers, and the warm-up state. The
// application stores the chats; this store keeps a live copy that the
// agent's events update while a turn streams in.
//
// The page's event router feeds it for the page's whole life (see
// agentEventRoutes), so a turn is followed to its end whatever screen is
// shown, and coming back to the chat finds it as it ended.
import { create } from "zustand";
import { EVENTS, agentEvent, callBackend, type EventHandler, type EventRoutes } from "../bridge";
import type {
  AgentEvent,
  AgentMessage,
  AgentSession,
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

export interface AgentState {
  sessions: AgentSession[];
  activeSessionId: string | null;
  messages: Record<string, AgentMessage[]>;
  capabilities: Record<string, SessionCapabilities>;
  warmupStatus: WarmupStatus;
  warmupError: string;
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
        delete messages[id];
        delete capabilities[id];
        return {
          sessions: s.sessions.filter((x) => x.id !== id),
          messages,
          capabilities,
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
      await get().loadMessages(id);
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
        endTurn(id);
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
      changeMessages(sessionId, (list) => withTurnFailed(list, error));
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
  [EVENTS.agentProcessCrashed]: inOrder(() => {
    console.warn("[Agent] Process crashed, marking running sessions as interrupted");
    agent().interruptRunningSessions();
  }),
};
