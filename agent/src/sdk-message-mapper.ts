// Turns one message of the Claude Agent SDK into the bridge's events. The SDK
// is loaded at run time and its message shapes grow between versions, so
// every field is read defensively: a field of an unexpected shape yields
// nothing (or its default) instead of an exception that would end the turn.

export type BridgeEvent = { type: string; sessionId: string } & Record<string, unknown>;

type Loose = Record<string, unknown>;

function asRecord(value: unknown): Loose | undefined {
  return typeof value === "object" && value !== null ? (value as Loose) : undefined;
}

// The page shows a tool's input as text: a string stays as the SDK gave it,
// anything else becomes its JSON text. An absent input reads as an empty
// object so that the event always carries the key.
export function toolInputText(input: unknown): string {
  if (typeof input === "string") return input;
  if (input === undefined) return "{}";
  return JSON.stringify(input);
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

function toolStarted(sessionId: string, name: unknown, input: unknown): BridgeEvent {
  return { type: "tool.started", sessionId, toolName: textOr(name, ""), input: toolInputText(input) };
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

// Maps one SDK message, other than the "system"/"init" message that the
// agent loop handles itself, to the events it causes, in order.
// hasSeenTextDelta is the turn's flag as it stood before this message.
export function mapSdkMessageToEvents(message: unknown, sessionId: string, hasSeenTextDelta: boolean): BridgeEvent[] {
  const msg = asRecord(message);
  if (!msg) return [];

  if (hasStreamTextDelta(msg)) {
    const delta = asRecord(asRecord(msg.event)?.delta);
    return [{ type: "message.delta", sessionId, data: delta?.text as string }];
  }

  if (msg.type === "stream_event") {
    const event = asRecord(msg.event);
    if (event?.type !== "content_block_start") return [];
    const block = asRecord(event.content_block);
    if (!block || (block.type !== "tool_use" && block.type !== "server_tool_use") || typeof block.name !== "string") {
      return [];
    }
    return [toolStarted(sessionId, block.name, block.input)];
  }

  switch (msg.type) {
    case "assistant": {
      const content = asRecord(msg.message)?.content;
      if (!Array.isArray(content)) return [];
      const events: BridgeEvent[] = [];
      for (const item of content) {
        const block = asRecord(item);
        if (!block) continue;
        if (block.type === "text") {
          // Tool calls are always reported; only the text may already have
          // reached the page as deltas.
          if (!hasSeenTextDelta && typeof block.text === "string" && block.text !== "") {
            events.push({ type: "message.delta", sessionId, data: block.text });
          }
        } else if (block.type === "tool_use") {
          events.push(toolStarted(sessionId, block.name, block.input));
        }
      }
      return events;
    }
    case "result":
      return [{ type: "message.completed", sessionId, data: textOr(msg.result, "") }];
    case "tool_use_summary":
      // The SDK's summary message names neither the tool nor its output, so
      // the defaults are what the page usually sees.
      return [
        {
          type: "tool.finished",
          sessionId,
          toolName: textOr(msg.tool_name, "unknown"),
          output: textOr(msg.output, ""),
        },
      ];
    default:
      return [];
  }
}
