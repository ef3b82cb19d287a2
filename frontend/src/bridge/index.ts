export { BOUND_METHOD_NAMES, type MethodName } from "./methods";
export {
  BRIDGE_TAG,
  RUNTIME_NAME,
  getApp,
  getShellKind,
  hasEvents,
  isAvailable,
  isServedByShell,
  waitForReady,
  type BoundApp,
  type EventCallback,
  type EventRuntime,
  type InjectedBridge,
  type ShellKind,
  type Unsubscribe,
} from "./runtime";
export { callBackend, errorText, type CallOptions, type CallOptionsWithFallback } from "./call";
export { offEvent, onEvent } from "./events";
export { createEventRouter, type EventHandler, type EventRouter, type EventRoutes } from "./eventRouter";
export {
  AGENT_EVENT_PREFIX,
  AGENT_EVENT_TYPES,
  EVENTS,
  agentEvent,
  type AgentEventType,
  type EventName,
} from "./eventNames";
