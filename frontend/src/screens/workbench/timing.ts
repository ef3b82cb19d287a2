// How long the replies took. Every entry carries the page's clock when it
// was logged (a send: when the send began), because the application's own
// timestamps have whole seconds only.
import type { MessageEntry } from "../../stores/workbench";

export interface LatestSendTiming {
  // Milliseconds from the latest send to its first and to its last reply.
  firstMs: number;
  lastMs: number;
  replies: number;
}

export interface ReplyTimings {
  // By position in the log: milliseconds from the send a reply answers to
  // the reply; NaN for entries that are no reply or answer no send.
  sinceSend: Float64Array;
  latest: LatestSendTiming | null;
}

// A reply answers the last send that began before it arrived. That is read
// from the clock and not from the order of the log, because a quick server's
// reply can be logged before the send's own entry is.
export function replyTimings(messages: readonly MessageEntry[]): ReplyTimings {
  const sendTimes: number[] = [];
  for (const m of messages) if (m.type === "SEND" && m.at !== undefined) sendTimes.push(m.at);
  sendTimes.sort((a, b) => a - b);

  const sinceSend = new Float64Array(messages.length).fill(NaN);
  const latestSend = sendTimes.length > 0 ? sendTimes[sendTimes.length - 1] : NaN;
  let firstMs = Infinity;
  let lastMs = -Infinity;
  let replies = 0;
  messages.forEach((m, i) => {
    if (m.type !== "RECEIVE" || m.at === undefined) return;
    const sent = lastAtOrBefore(sendTimes, m.at);
    if (Number.isNaN(sent)) return;
    const elapsed = m.at - sent;
    sinceSend[i] = elapsed;
    if (sent === latestSend) {
      replies++;
      firstMs = Math.min(firstMs, elapsed);
      lastMs = Math.max(lastMs, elapsed);
    }
  });
  return { sinceSend, latest: replies > 0 ? { firstMs, lastMs, replies } : null };
}

function lastAtOrBefore(sorted: readonly number[], time: number): number {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] <= time) lo = mid + 1;
    else hi = mid;
  }
  return lo === 0 ? NaN : sorted[lo - 1];
}

export function formatMs(ms: number): string {
  return `${Math.round(ms)} ms`;
}
