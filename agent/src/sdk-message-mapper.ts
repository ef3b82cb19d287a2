// Turns one message of the Claude Agent SDK into the bridge's events. The SDK
// is loaded at run time and its message shapes grow between versions, so
// every field is read defensively: a field of an unexpected shape yields
// nothing (or its default) instead of an exception that would end the turn.

export type BridgeEvent = { type: string; sessionId: string } & Record<string, unknown>;

type Loose = Record<string, unknown>;

// A tool's output is cut at this many bytes of UTF-8: a command that prints a
// whole file must not fill the page, the event line or the stored chat.
export const MAX_TOOL_OUTPUT_BYTES = 64 * 1024;

// What a turn remembers from one SDK message to the next.
export interface TurnState {
  // A streamed piece of text has been seen: the whole assistant texts that
  // follow repeat what the page already has.
  hasSeenTextDelta: boolean;
  // The name of every tool use of the turn by its id, for its result, which
  // carries only the id.
  toolNames: Map<string, string>;
  // The tool uses whose results have been reported.
  finishedToolUseIds: Set<string>;
  // The input of the turn's latest model request, cache included, and the
  // model that answered it: how full the conversation's context is.
  contextTokens: number;
  model: string;
}

export function newTurnState(): TurnState {
  return { hasSeenTextDelta: false, toolNames: new Map(), finishedToolUseIds: new Set(), contextTokens: 0, model: "" };
}

function asRecord(value: unknown): Loose | undefined {
  return typeof value === "object" && value !== null ? (value as Loose) : undefined;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

// The page shows a tool's input as text: a string stays as the SDK gave it,
// anything else becomes its JSON text. An absent input reads as an empty
// object so that the event always carries the key.
export function toolInputText(input: unknown): string {
  if (typeof input === "string") return input;
  if (input === undefined) return "{}";
  return JSON.stringify(input);
}

// The text of a tool result's content: a string as it is, a list of blocks
// as their texts, one per line, with a placeholder for each block that has
// no text (an image, a document).
export function toolResultText(content: unknown): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return content === undefined || content === null ? "" : JSON.stringify(content);
  const parts: string[] = [];
  for (const item of content) {
    const block = asRecord(item);
    if (!block) continue;
    if (block.type === "text") parts.push(textOr(block.text, ""));
    else parts.push(`[${textOr(block.type, "unknown")}]`);
  }
  return parts.join("\n");
}

// Cuts an output to MAX_TOOL_OUTPUT_BYTES at a character boundary and says
// how long the whole output was.
export function cutToolOutput(text: string): string {
  const bytes = Buffer.from(text, "utf8");
  if (bytes.length <= MAX_TOOL_OUTPUT_BYTES) return text;
  let end = MAX_TOOL_OUTPUT_BYTES;
  // A continuation byte at the cut means a character straddles it.
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end--;
  return `${bytes.subarray(0, end).toString("utf8")}\n… [输出共 ${bytes.length} 字节，只保留前 64 KiB]`;
}

// A partial assistant message carrying a non-empty piece of text. Once one
// has been seen in a turn, the whole assistant texts that follow repeat it.
export function hasStreamTextDelta(message: unknown): boolean {
  const msg = asRecord(message);
  if (!msg || msg.type !== "stream_event") return false;
  const event = asRecord(msg.event);
  if (!event || event.type !== "content_block_delta") return false;
  const delta = asRecord(event.delta);
  return !!delta && delta.type === "text_delta" && typeof delta.text === "string" && delta.text !== "";
}

// The result message is the SDK's last word on a turn; anything after it
// belongs to no turn of ours.
export function shouldTerminateTurnAfterSdkMessage(message: unknown): boolean {
  return asRecord(message)?.type === "result";
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// Notes the size of a model request's input from the usage its reply
// starts with. A sub-agent's requests (messages with a parent tool use)
// have a context of their own and are left out.
function noteRequest(turn: TurnState, owner: Loose, message: unknown): void {
  if (typeof owner.parent_tool_use_id === "string") return;
  const reply = asRecord(message);
  const usage = asRecord(reply?.usage);
  if (!usage) return;
  const tokens =
    count(usage.input_tokens) + count(usage.cache_read_input_tokens) + count(usage.cache_creation_input_tokens);
  if (tokens > 0) turn.contextTokens = tokens;
  if (typeof reply?.model === "string" && reply.model !== "") turn.model = reply.model;
}

// The "run.usage" event of a result message: the turn's token figures (the
// SDK's sum over the turn's requests), its cost, and how full the context
// of the latest request was against the window of the model that served it.
export function usageEvent(msg: Loose, sessionId: string, turn: TurnState): BridgeEvent {
  const usage = asRecord(msg.usage) ?? {};
  const modelUsage = asRecord(msg.modelUsage) ?? {};
  const windows = Object.values(modelUsage).map((u) => count(asRecord(u)?.contextWindow));
  const contextWindow = count(asRecord(modelUsage[turn.model])?.contextWindow) || Math.max(0, ...windows);
  return {
    type: "run.usage",
    sessionId,
    inputTokens: count(usage.input_tokens),
    outputTokens: count(usage.output_tokens),
    cacheReadTokens: count(usage.cache_read_input_tokens),
    cacheCreationTokens: count(usage.cache_creation_input_tokens),
    costUsd: count(msg.total_cost_usd),
    durationMs: count(msg.duration_ms),
    numTurns: count(msg.num_turns),
    models: Object.keys(modelUsage),
    contextTokens: turn.contextTokens,
    contextWindow,
  };
}

// The result of a turn that the session's budget stopped.
export function isBudgetStop(message: unknown): boolean {
  const msg = asRecord(message);
  return msg?.type === "result" && msg.subtype === "error_max_budget_usd";
}

function contentBlocks(message: Loose): Loose[] {
  const content = asRecord(message.message)?.content;
  if (!Array.isArray(content)) return [];
  return content.map(asRecord).filter((block): block is Loose => block !== undefined);
}

function assistantEvents(msg: Loose, sessionId: string, turn: TurnState): BridgeEvent[] {
  const events: BridgeEvent[] = [];
  for (const block of contentBlocks(msg)) {
    if (block.type === "text") {
      // Tool calls are always reported; only the text may already have
      // reached the page as deltas.
      if (!turn.hasSeenTextDelta && typeof block.text === "string" && block.text !== "") {
        events.push({ type: "message.delta", sessionId, data: block.text });
      }
    } else if (block.type === "tool_use") {
      // Reported here, where its input is complete: the stream's start of
      // the block carries an empty input that streams in afterwards.
      const toolUseId = textOr(block.id, "");
      const toolName = textOr(block.name, "");
      if (toolUseId) turn.toolNames.set(toolUseId, toolName);
      events.push({ type: "tool.started", sessionId, toolUseId, toolName, input: toolInputText(block.input) });
    }
  }
  return events;
}

// The SDK hands each tool's result back to the model as a user message; the
// page learns from it that the tool has finished and what it printed.
function toolResultEvents(msg: Loose, sessionId: string, turn: TurnState): BridgeEvent[] {
  const events: BridgeEvent[] = [];
  for (const block of contentBlocks(msg)) {
    if (block.type !== "tool_result") continue;
    const toolUseId = textOr(block.tool_use_id, "");
    if (toolUseId) turn.finishedToolUseIds.add(toolUseId);
    events.push({
      type: "tool.finished",
      sessionId,
      toolUseId,
      toolName: turn.toolNames.get(toolUseId) ?? "unknown",
      output: cutToolOutput(toolResultText(block.content)),
      isError: block.is_error === true,
    });
  }
  return events;
}

// Some SDK versions summarise finished tool uses in a message of their own,
// naming neither the tool nor its output. It is reported only when it tells
// of a tool use whose result has not been reported already.
function summaryEvents(msg: Loose, sessionId: string, turn: TurnState): BridgeEvent[] {
  const ids = Array.isArray(msg.preceding_tool_use_ids) ? msg.preceding_tool_use_ids : [];
  if (ids.length > 0 && ids.every((id) => typeof id === "string" && turn.finishedToolUseIds.has(id))) return [];
  return [
    {
      type: "tool.finished",
      sessionId,
      toolUseId: "",
      toolName: textOr(msg.tool_name, "unknown"),
      output: cutToolOutput(textOr(msg.output, "")),
      isError: false,
    },
  ];
}

// Maps one SDK message, other than the "system"/"init" message that the
// agent loop handles itself, to the events it causes, in order, and notes in
// `turn` what later messages of the turn depend on.
export function mapSdkMessageToEvents(message: unknown, sessionId: string, turn: TurnState): BridgeEvent[] {
  const msg = asRecord(message);
  if (!msg) return [];

  if (msg.type === "stream_event") {
    const event = asRecord(msg.event);
    if (event?.type === "message_start") noteRequest(turn, msg, event.message);
  } else if (msg.type === "assistant") {
    noteRequest(turn, msg, msg.message);
  }

  if (hasStreamTextDelta(msg)) {
    turn.hasSeenTextDelta = true;
    const delta = asRecord(asRecord(msg.event)?.delta);
    return [{ type: "message.delta", sessionId, data: delta?.text as string }];
  }

  switch (msg.type) {
    case "assistant":
      return assistantEvents(msg, sessionId, turn);
    case "user":
      return toolResultEvents(msg, sessionId, turn);
    case "result":
      return [{ type: "message.completed", sessionId, data: textOr(msg.result, "") }, usageEvent(msg, sessionId, turn)];
    case "tool_use_summary":
      return summaryEvents(msg, sessionId, turn);
    default:
      // Among them the other stream events: the start of a tool use block
      // carries no input yet, and the assistant message reports it whole.
      return [];
  }
}
