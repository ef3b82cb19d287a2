// The coding agent's chats as the application stores them, and the events
// through which a running turn reaches the page.

export type SessionStatus = "idle" | "running" | "interrupted";

export type WarmupStatus = "idle" | "warming" | "ready" | "error";

// How much a session's agent may do without asking.
export type PermissionMode = "bypassPermissions" | "default" | "acceptEdits" | "plan";

// A session's running totals, as the application keeps them.
export interface SessionUsage {
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheCreationTokens: number;
  costUsd: number;
}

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
  // Left out while the session allows everything ("bypassPermissions").
  permissionMode?: PermissionMode;
  // The most the session may spend in USD; left out for no limit.
  maxBudgetUsd?: number;
  // Left out until a turn has reported its usage.
  usage?: SessionUsage;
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

// A question of the agent waiting for the user: may it use this tool with
// this input?
export interface PermissionRequest {
  sessionId: string;
  requestId: string;
  toolName: string;
  toolUseId: string;
  // The tool's input as JSON text.
  input: string;
  title?: string;
  decisionReason?: string;
  blockedPath?: string;
}

export type PermissionDecision = "allow" | "allow_session" | "deny";

// What one turn used: its token figures (the sums over its model requests),
// its cost, and how full the context of its latest request was.
export interface RunUsage extends SessionUsage {
  durationMs: number;
  numTurns: number;
  models: string[];
  contextTokens: number;
  contextWindow: number;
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
  requestId?: string;
  decision?: string;
  title?: string;
  decisionReason?: string;
  blockedPath?: string;
  inputTokens?: unknown;
  outputTokens?: unknown;
  cacheReadTokens?: unknown;
  cacheCreationTokens?: unknown;
  costUsd?: unknown;
  durationMs?: unknown;
  numTurns?: unknown;
  models?: unknown;
  contextTokens?: unknown;
  contextWindow?: unknown;
}
