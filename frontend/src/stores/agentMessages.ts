// How the agent's events change a session's message list. Every rule works on
// the list as the page holds it and answers a new list, or the same list when
// nothing changes, so that a row of the chat is drawn again only when its own
// message changed.
import type { AgentMessage, SessionStatus, ToolCall, WarmupStatus } from "../types/agent";

// The time in milliseconds in base 36, then six random base-36 characters:
// unique enough for the page's own messages, which the application never sees.
export function newMessageId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return now.toString(36) + tail;
}

export function isAnswer(message: AgentMessage | undefined): message is AgentMessage {
  return message?.role === "assistant";
}

// Only the user's messages and the agent's answers are shown; the stored tool
// messages repeat what the answers' tool calls already showed live.
export function isShown(message: AgentMessage): boolean {
  return message.role === "user" || message.role === "assistant";
}

export function inputDisabled(status: SessionStatus | undefined, warmupStatus: WarmupStatus): boolean {
  return status === "running" || warmupStatus === "warming";
}

function withLast(list: AgentMessage[], change: (last: AgentMessage) => AgentMessage | null): AgentMessage[] {
  const last = list[list.length - 1];
  if (!isAnswer(last)) return list;
  const next = change(last);
  if (next === null) return list;
  const copy = list.slice();
  copy[copy.length - 1] = next;
  return copy;
}

// Streamed text belongs to the answer that is still arriving; any other text
// (a late piece after the answer ended, a piece after a user message) is
// dropped rather than glued to the wrong message.
export function withDelta(list: AgentMessage[], data: string): AgentMessage[] {
  if (data === "") return list;
  return withLast(list, (last) => (last.streaming ? { ...last, content: last.content + data } : null));
}

export function withLastCompleted(list: AgentMessage[]): AgentMessage[] {
  return withLast(list, (last) => (last.streaming ? { ...last, streaming: false } : null));
}

// A tool call is added to the last answer whether or not it still streams:
// the agent reports tools after its final text as well.
export function withToolStarted(list: AgentMessage[], toolName: string, input: string, toolUseId = ""): AgentMessage[] {
  const call: ToolCall = { toolName, input, output: "", status: "started" };
  if (toolUseId !== "") call.toolUseId = toolUseId;
  return withLast(list, (last) => ({ ...last, toolCalls: [...(last.toolCalls ?? []), call] }));
}

export interface FinishedTool {
  toolUseId: string;
  output: string;
  isError: boolean;
}

// A finished tool completes the call of the last answer with the same id; an
// agent that names no id (or an id the page never saw start) completes the
// oldest call still running that it can belong to. An error result shows as
// a failed call.
export function withToolFinished(list: AgentMessage[], finished: FinishedTool): AgentMessage[] {
  return withLast(list, (last) => {
    const calls = last.toolCalls ?? [];
    const id = finished.toolUseId;
    let index = id === "" ? -1 : calls.findIndex((c) => c.toolUseId === id);
    if (index < 0) index = calls.findIndex((c) => c.status === "started" && (id === "" || !c.toolUseId));
    if (index < 0) return null;
    const copy = calls.slice();
    copy[index] = { ...calls[index], output: finished.output, status: finished.isError ? "failed" : "finished" };
    return { ...last, toolCalls: copy };
  });
}

// A failed turn says why on its answer, the last message: still arriving, or
// with its text complete while the turn is still open (a budget spent by the
// turn's last request fails it after its text). A failure arriving after the
// turn ended reaches no answer. A cancelled turn needs no explanation: the
// user asked for it.
export function withTurnFailed(list: AgentMessage[], error: string, turnOpen = false): AgentMessage[] {
  if (error === "" || error === "Cancelled") return list;
  return withLast(list, (last) => (last.streaming || (turnOpen && !last.error) ? { ...last, error } : null));
}

// The end of a turn stops the caret of the session's last answer, wherever it
// stands in the list.
export function withStreamingStopped(list: AgentMessage[]): AgentMessage[] {
  for (let i = list.length - 1; i >= 0; i--) {
    if (!isAnswer(list[i])) continue;
    if (!list[i].streaming) return list;
    const copy = list.slice();
    copy[i] = { ...list[i], streaming: false };
    return copy;
  }
  return list;
}

// The answer still arriving, when the list ends with one: the application
// stores it only when it completes, so a stored list would lose it.
export function hasStreamingAnswer(list: AgentMessage[] | undefined): boolean {
  const last = list?.[list.length - 1];
  return isAnswer(last) && last.streaming === true;
}

export function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}
