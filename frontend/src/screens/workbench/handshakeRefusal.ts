// What a server answered when it refused a connection, told so that the user
// can see the cause: the status line, the body, the server's clock, and a
// hint when the answer points at one of the usual mistakes.

export interface HandshakeRefusal {
  status: number;
  statusLine: string;
  body: string;
  // The server's Date header as sent, empty when it sent none.
  serverDate: string;
  // The server's clock minus ours, when the server sent a date.
  clockSkewSeconds: number | null;
}

// The refusal carried by a failed connect's details; null when the dial
// failed before any server answered (refused, unknown host, time-out).
export function refusalOf(details: Record<string, unknown> | undefined): HandshakeRefusal | null {
  if (!details || typeof details.httpStatus !== "number") return null;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    status: details.httpStatus,
    statusLine: text(details.httpStatusLine) || `HTTP ${details.httpStatus}`,
    body: text(details.httpBody),
    serverDate: text(details.serverDate),
    clockSkewSeconds:
      typeof details.clockSkewSeconds === "number" && Number.isFinite(details.clockSkewSeconds)
        ? details.clockSkewSeconds
        : null,
  };
}

export interface RefusalContext {
  apiKey: string;
  apiSecret: string;
  // The host the signature covered; empty when it is not known.
  signedHost: string;
  // The hosts of the service's own endpoints.
  serviceHosts: readonly string[];
}

// The service takes a signature's date only within five minutes of its own
// clock.
export const CLOCK_SKEW_LIMIT_SECONDS = 300;

const SIGNATURE_REFUSED = new Set([401, 403]);

export function formatSkew(seconds: number): string {
  const s = Math.round(Math.abs(seconds));
  if (s >= 600) {
    const minutes = Math.round(s / 60);
    if (minutes < 60) return `${minutes} 分钟`;
    const rest = minutes % 60;
    return `${Math.floor(minutes / 60)} 小时${rest ? ` ${rest} 分钟` : ""}`;
  }
  if (s >= 60) return `${Math.floor(s / 60)} 分${s % 60 ? ` ${s % 60} 秒` : ""}`;
  return `${s} 秒`;
}

export function refusalHints(refusal: HandshakeRefusal, context: RefusalContext): string[] {
  const hints: string[] = [];
  const skew = refusal.clockSkewSeconds;
  if (refusal.status >= 400 && refusal.status < 500 && skew !== null && Math.abs(skew) > CLOCK_SKEW_LIMIT_SECONDS) {
    hints.push(
      `本机时钟与服务器相差 ${formatSkew(skew)}，超过 5 分钟：签名里的 date 超出服务器允许的范围，请校准本机时间`,
    );
  }
  if (!SIGNATURE_REFUSED.has(refusal.status)) return hints;

  const noKey = context.apiKey.trim() === "";
  const noSecret = context.apiSecret.trim() === "";
  if (noKey && noSecret) hints.push("ApiKey 与 ApiSecret 均为空：连接没有签名");
  else if (noKey) hints.push("ApiKey 为空：签名里的 api_key 是空的");
  else if (noSecret) hints.push("ApiSecret 为空：签名用空密钥算出，服务器不会认可");

  const host = context.signedHost.toLowerCase();
  const known = context.serviceHosts.map((h) => h.toLowerCase());
  if (host && known.length > 0 && !known.includes(host)) {
    hints.push(
      `签名的 host 是 ${context.signedHost}，不是服务的地址（${context.serviceHosts.join("、")}）：` +
        "经代理连接时，服务器按它自己的 host 校验签名，会拒绝这个签名",
    );
  }
  return hints;
}

// The text of the log entry: one fact a line, the hints last.
export function explainRefusal(refusal: HandshakeRefusal, context: RefusalContext): string {
  const lines = [`服务器拒绝了连接: ${refusal.statusLine}`];
  lines.push(`响应内容: ${refusal.body === "" ? "（空）" : refusal.body}`);
  if (refusal.serverDate) {
    const skew = refusal.clockSkewSeconds;
    const relation =
      skew === null
        ? ""
        : Math.round(skew) === 0
          ? "（与本机一致）"
          : `（服务器比本机${skew > 0 ? "快" : "慢"} ${formatSkew(skew)}）`;
    lines.push(`服务器时间: ${refusal.serverDate}${relation}`);
  }
  for (const hint of refusalHints(refusal, context)) lines.push(`提示: ${hint}`);
  return lines.join("\n");
}

// The host part of each endpoint URL, as the signature would cover it.
export function hostsOf(urls: readonly string[]): string[] {
  const hosts: string[] = [];
  for (const url of urls) {
    const m = /^[a-z][a-z0-9+.-]*:\/\/([^/?#]+)/i.exec(url);
    if (m && !hosts.includes(m[1])) hosts.push(m[1]);
  }
  return hosts;
}
