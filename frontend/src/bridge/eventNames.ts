// Every event the application emits to the page, by name. The program keeps
// the same list (src/bridge/event_names.hpp) and a test compares the two, so
// a renamed or new event cannot reach only one side.
export const EVENTS = {
  wsMessage: "ws:message",
  wsError: "ws:error",
  agentWarmupStatus: "agent:warmup.status",
  agentProcessCrashed: "agent:process.crashed",
  appUpdateAvailable: "app:update.available",
  runProgress: "run:progress",
  runFinished: "run:finished",
  loadProgress: "load:progress",
  loadFinished: "load:finished",
} as const;

// The agent child's event lines reach the page under this prefix followed by
// the line's type ("agent:message.delta").
export const AGENT_EVENT_PREFIX = "agent:";

export const AGENT_EVENT_TYPES = [
  "init.ready",
  "session.created",
  "session.resumed",
  "session.initialized",
  "message.delta",
  "tool.started",
  "tool.finished",
  "message.completed",
  "run.completed",
  "run.failed",
  "session.deleted",
  "error",
  "permission.requested",
  "permission.resolved",
  "run.usage",
] as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];
export type AgentEventType = (typeof AGENT_EVENT_TYPES)[number];

export function agentEvent(type: AgentEventType): string {
  return AGENT_EVENT_PREFIX + type;
}
