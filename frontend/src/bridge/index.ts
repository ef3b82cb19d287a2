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
  type EventRuntime,
  type InjectedBridge,
  type ShellKind,
} from "./runtime";
export { callBackend, errorText, type CallOptions, type CallOptionsWithFallback } from "./call";
export { offEvent, onEvent } from "./events";
