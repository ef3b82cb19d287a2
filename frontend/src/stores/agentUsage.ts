// The agent's questions and usage reports as the page keeps them: read from
// their events defensively (a member of an unexpected shape reads as empty
// or zero), and the session's totals grown by each turn as the application
// grows the stored ones.
import type { AgentEvent, PermissionRequest, RunUsage, SessionUsage } from "../types/agent";
import { stringList } from "./agentMessages";

const text = (value: unknown) => (typeof value === "string" ? value : "");
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

export function permissionRequestOf(event: AgentEvent | undefined): PermissionRequest | null {
  const sessionId = text(event?.sessionId);
  const requestId = text(event?.requestId);
  if (sessionId === "" || requestId === "") return null;
  const request: PermissionRequest = {
    sessionId,
    requestId,
    toolName: text(event?.toolName),
    toolUseId: text(event?.toolUseId),
    input: text(event?.input),
  };
  if (text(event?.title)) request.title = text(event?.title);
  if (text(event?.decisionReason)) request.decisionReason = text(event?.decisionReason);
  if (text(event?.blockedPath)) request.blockedPath = text(event?.blockedPath);
  return request;
}

export function runUsageOf(event: AgentEvent | undefined): RunUsage {
  return {
    inputTokens: count(event?.inputTokens),
    outputTokens: count(event?.outputTokens),
    cacheReadTokens: count(event?.cacheReadTokens),
    cacheCreationTokens: count(event?.cacheCreationTokens),
    costUsd: count(event?.costUsd),
    durationMs: count(event?.durationMs),
    numTurns: count(event?.numTurns),
    models: stringList(event?.models),
    contextTokens: count(event?.contextTokens),
    contextWindow: count(event?.contextWindow),
  };
}

export function withUsageAdded(total: SessionUsage | undefined, run: SessionUsage): SessionUsage {
  return {
    inputTokens: (total?.inputTokens ?? 0) + run.inputTokens,
    outputTokens: (total?.outputTokens ?? 0) + run.outputTokens,
    cacheReadTokens: (total?.cacheReadTokens ?? 0) + run.cacheReadTokens,
    cacheCreationTokens: (total?.cacheCreationTokens ?? 0) + run.cacheCreationTokens,
    costUsd: (total?.costUsd ?? 0) + run.costUsd,
  };
}

// A question is added once, however often it is reported (an event, then a
// reload of the page's list).
export function withRequest(list: PermissionRequest[] | undefined, request: PermissionRequest): PermissionRequest[] {
  const current = list ?? [];
  return current.some((r) => r.requestId === request.requestId) ? current : [...current, request];
}
