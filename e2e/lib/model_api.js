// A stand-in of the model's HTTP API on 127.0.0.1, for Claude Code (the
// Agent SDK's native program) pointed at it with ANTHROPIC_BASE_URL. It
// answers a streamed POST /v1/messages with Server-Sent Events as the real
// API does (message_start, then per content block content_block_start,
// content_block_delta and content_block_stop, then message_delta and
// message_stop), a request without streaming with one JSON message, the
// program's reachability probe (HEAD /) with 200, and anything else with a
// 404 error. Each reply is chosen by the test from the request. Every
// request is kept, with the times at which it arrived and its answer began,
// so a test can tell what the program asked for and how fast.
import { createServer } from "node:http";

export const MODEL = "claude-sonnet-4-5";

// What each reply says it used, unless the test chooses other figures.
export const USAGE = { input: 12, output: 16, cacheRead: 0, cacheCreation: 0 };

const usageOf = (figures, output) => ({
  input_tokens: figures.input,
  output_tokens: output,
  cache_creation_input_tokens: figures.cacheCreation,
  cache_read_input_tokens: figures.cacheRead,
});

function message(id, content, stopReason, figures, output) {
  return {
    id,
    type: "message",
    role: "assistant",
    model: MODEL,
    content,
    stop_reason: stopReason,
    stop_sequence: null,
    usage: usageOf(figures, output),
  };
}

// The events of one streamed reply. blocks: { text: [pieces] } or
// { toolUse: { id, name, input } }, as the fake SDK's builders take them.
// The reply's usage comes as the API sends it: all but the output in
// message_start, the output in message_delta.
export function replyEvents(id, blocks, figures = USAGE) {
  const stopReason = blocks.some((b) => b.toolUse) ? "tool_use" : "end_turn";
  const events = [{ type: "message_start", message: message(id, [], null, figures, 1) }];
  blocks.forEach((block, index) => {
    if (block.text) {
      events.push({ type: "content_block_start", index, content_block: { type: "text", text: "" } });
      for (const text of block.text) {
        events.push({ type: "content_block_delta", index, delta: { type: "text_delta", text } });
      }
    } else {
      const { id: toolUseId, name, input } = block.toolUse;
      events.push({
        type: "content_block_start",
        index,
        content_block: { type: "tool_use", id: toolUseId, name, input: {} },
      });
      events.push({
        type: "content_block_delta",
        index,
        delta: { type: "input_json_delta", partial_json: JSON.stringify(input) },
      });
    }
    events.push({ type: "content_block_stop", index });
  });
  events.push({
    type: "message_delta",
    delta: { stop_reason: stopReason, stop_sequence: null },
    usage: { output_tokens: figures.output },
  });
  events.push({ type: "message_stop" });
  return events;
}

// reply(request) -> blocks, for each streamed request; `pace` is the pause
// between two events, so the program receives them one by one as from a real
// model; `usage` the figures every reply reports (each request's entry keeps
// them). The server closes itself after `lifetime` ms.
export async function startModelApi({ reply, pace = 25, lifetime = 240_000, usage = USAGE }) {
  const requests = [];
  const sockets = new Set();
  let replies = 0;

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const entry = { at: Date.now(), method: req.method, url: req.url, headers: req.headers, body };
      requests.push(entry);

      if (req.method === "HEAD" || (req.method === "GET" && req.url === "/")) {
        res.writeHead(200).end();
        return;
      }
      if (req.method !== "POST" || !req.url.startsWith("/v1/messages") || !body || typeof body !== "object") {
        res.writeHead(404, { "content-type": "application/json" });
        res.end(JSON.stringify({ type: "error", error: { type: "not_found_error", message: "not served here" } }));
        return;
      }
      replies += 1;
      const id = `msg_standin_${replies}`;
      const blocks = reply(body, entry);
      entry.usage = usage;
      if (!body.stream) {
        const content = blocks.map((b) =>
          b.text
            ? { type: "text", text: b.text.join("") }
            : { type: "tool_use", id: b.toolUse.id, name: b.toolUse.name, input: b.toolUse.input },
        );
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(message(id, content, "end_turn", usage, usage.output)));
        return;
      }
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      for (const event of replyEvents(id, blocks, usage)) {
        if (res.destroyed) return;
        res.write(`event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`);
        const now = Date.now();
        entry.firstEventAt ??= now;
        if (event.type === "content_block_delta" && event.delta.type === "text_delta") entry.firstTextAt ??= now;
        await new Promise((r) => setTimeout(r, pace));
      }
      res.end();
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

  const close = () =>
    new Promise((resolve) => {
      clearTimeout(timer);
      for (const socket of sockets) socket.destroy();
      server.close(() => resolve());
    });
  const timer = setTimeout(close, lifetime);
  timer.unref();

  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    // The streamed model requests, in order.
    get modelRequests() {
      return requests.filter((r) => r.method === "POST" && r.body?.stream);
    },
    close,
  };
}

// What a request asked, without its secrets and long texts: for a report of
// what the program needs from the API.
export function outline(request) {
  const { method, url, headers, body } = request;
  const shown = {};
  for (const [name, value] of Object.entries(headers)) {
    shown[name] = name === "x-api-key" || name === "authorization" ? "<redacted>" : value;
  }
  const out = { method, url, headers: shown };
  if (body && typeof body === "object") {
    out.body = {
      keys: Object.keys(body),
      model: body.model,
      stream: body.stream,
      max_tokens: body.max_tokens,
      tools: Array.isArray(body.tools) ? body.tools.map((t) => t.name) : undefined,
      system: Array.isArray(body.system)
        ? body.system.map((s) => `${s.type} (${(s.text ?? "").length} chars)`)
        : typeof body.system,
      messages: Array.isArray(body.messages)
        ? body.messages.map(
            (m) => `${m.role}: ${typeof m.content === "string" ? "text" : m.content.map((c) => c.type).join(", ")}`,
          )
        : undefined,
    };
  }
  return out;
}
