// The coding agent's chats as the application stores them, and the events
// through which a running turn reaches the page.

export type SessionStatus = "idle" | "running" | "interrupted";

export type WarmupStatus = "idle" | "warming" | "ready" | "error";

export interface AgentSession {
  id: string;
  title: string;
  provider: string;
  workingDirectory: string;
  status: SessionStatus;
  // Left out by the application until the agent has named its conversation.
  agentSessionId?: string;
  createdAt: string;
  updatedAt: string;
}

export type ToolCallStatus = "started" | "finished" | "failed";

export interface ToolCall {
  toolName: string;
  input: string;
  output: string;
  status: ToolCallStatus;
  // The agent's id of the tool use, on the calls the page adds while a turn
  // runs: it pairs the call with its result.
  toolUseId?: string;
}

// Stored messages carry the roles "user", "assistant" and "tool"; only the
// first two are shown.
export interface AgentMessage {
  id: string;
  sessionId: string;
  role: string;
  content: string;
  toolCalls?: ToolCall[];
  timestamp: string;
  // Set by the page on the answers it creates: true while the answer is
  // still arriving.
  streaming?: boolean;
  // Set by the page on an answer whose turn failed: why it failed.
  error?: string;
}

export interface SessionCapabilities {
  slashCommands: string[];
  skills: string[];
}

export interface WarmupStatusEvent {
  status?: WarmupStatus;
  message?: string;
}

// Every agent event names its session; the members beyond it depend on the
// event's type.
export interface AgentEvent {
  type?: string;
  sessionId?: string;
  data?: string;
  toolUseId?: string;
  toolName?: string;
  input?: string;
  output?: string;
  isError?: boolean;
  error?: string;
  slashCommands?: unknown;
  skills?: unknown;
}
