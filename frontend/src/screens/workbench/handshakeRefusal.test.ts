import { describe, expect, it } from "vitest";
import {
  explainRefusal,
  formatSkew,
  hostsOf,
  refusalHints,
  refusalOf,
  type HandshakeRefusal,
  type RefusalContext,
} from "./handshakeRefusal";

const SERVICE = "ws-api.example.com";
const context: RefusalContext = { apiKey: "key", apiSecret: "secret", signedHost: SERVICE, serviceHosts: [SERVICE] };
const refusal = (part: Partial<HandshakeRefusal> = {}): HandshakeRefusal => ({
  status: 401,
  statusLine: "HTTP/1.1 401 Unauthorized",
  body: "",
  serverDate: "",
  clockSkewSeconds: null,
  ...part,
});

describe("the refusal in a failed connect's details", () => {
  it.each([
    { name: "no details", details: undefined, refusal: null },
    { name: "details without a status", details: { httpBody: "x" }, refusal: null },
    { name: "a status that is not a number", details: { httpStatus: "401" }, refusal: null },
    {
      name: "every field",
      details: {
        httpStatus: 401,
        httpStatusLine: "HTTP/1.1 401 Unauthorized",
        httpBody: '{"message":"HMAC signature cannot be verified"}',
        serverDate: "Tue, 02 Jun 2026 11:00:00 GMT",
        clockSkewSeconds: 3600,
      },
      refusal: refusal({
        body: '{"message":"HMAC signature cannot be verified"}',
        serverDate: "Tue, 02 Jun 2026 11:00:00 GMT",
        clockSkewSeconds: 3600,
      }),
    },
    {
      name: "a status alone",
      details: { httpStatus: 403 },
      refusal: refusal({ status: 403, statusLine: "HTTP 403" }),
    },
  ])("$name", ({ details, refusal: expected }) => {
    expect(refusalOf(details)).toEqual(expected);
  });
});

describe("hints", () => {
  it.each([
    { name: "nothing points at a cause", refusal: refusal(), context, hints: [] },
    {
      name: "a clock an hour behind the server",
      refusal: refusal({ clockSkewSeconds: 3599 }),
      context,
      hints: ["clock"],
    },
    { name: "a clock ahead of the server", refusal: refusal({ clockSkewSeconds: -301 }), context, hints: ["clock"] },
    {
      name: "a skew of exactly five minutes is still taken",
      refusal: refusal({ clockSkewSeconds: 300 }),
      context,
      hints: [],
    },
    {
      name: "a skew on a server error is no cause",
      refusal: refusal({ status: 502, clockSkewSeconds: 9000 }),
      context,
      hints: [],
    },
    {
      name: "both credentials empty",
      refusal: refusal(),
      context: { ...context, apiKey: "", apiSecret: " " },
      hints: ["both"],
    },
    { name: "the key empty", refusal: refusal(), context: { ...context, apiKey: "" }, hints: ["key"] },
    {
      name: "the secret empty",
      refusal: refusal({ status: 403 }),
      context: { ...context, apiSecret: "" },
      hints: ["secret"],
    },
    {
      name: "credentials are no cause of a 404",
      refusal: refusal({ status: 404 }),
      context: { ...context, apiKey: "" },
      hints: [],
    },
    {
      name: "a host that is not the service's",
      refusal: refusal(),
      context: { ...context, signedHost: "127.0.0.1:8080" },
      hints: ["host"],
    },
    {
      name: "the service's host in other case",
      refusal: refusal(),
      context: { ...context, signedHost: "WS-API.example.com" },
      hints: [],
    },
    { name: "no signed host known", refusal: refusal(), context: { ...context, signedHost: "" }, hints: [] },
    {
      name: "several causes at once",
      refusal: refusal({ clockSkewSeconds: 4000 }),
      context: { ...context, apiSecret: "", signedHost: "proxy.local" },
      hints: ["clock", "secret", "host"],
    },
  ])("$name", ({ refusal: r, context: c, hints }) => {
    const kinds = refusalHints(r, c).map((h) =>
      h.startsWith("本机时钟")
        ? "clock"
        : h.startsWith("ApiKey 与 ApiSecret")
          ? "both"
          : h.startsWith("ApiKey")
            ? "key"
            : h.startsWith("ApiSecret")
              ? "secret"
              : h.startsWith("签名的 host")
                ? "host"
                : h,
    );
    expect(kinds).toEqual(hints);
  });

  it.each([
    [0, "0 秒"],
    [59.6, "1 分"],
    [125, "2 分 5 秒"],
    [-599, "9 分 59 秒"],
    [600, "10 分钟"],
    [3599, "1 小时"],
    [5460, "1 小时 31 分钟"],
    [-7200, "2 小时"],
  ])("a skew of %d seconds reads %s", (seconds, text) => {
    expect(formatSkew(seconds)).toBe(text);
  });
});

describe("the log entry", () => {
  it("states the answer line by line and ends with the hints", () => {
    const text = explainRefusal(
      refusal({
        body: "HMAC signature cannot be verified",
        serverDate: "Tue, 02 Jun 2026 11:00:00 GMT",
        clockSkewSeconds: 3600,
      }),
      { ...context, signedHost: "127.0.0.1:9" },
    );
    expect(text.split("\n")).toEqual([
      "服务器拒绝了连接: HTTP/1.1 401 Unauthorized",
      "响应内容: HMAC signature cannot be verified",
      "服务器时间: Tue, 02 Jun 2026 11:00:00 GMT（服务器比本机快 1 小时）",
      "提示: 本机时钟与服务器相差 1 小时，超过 5 分钟：签名里的 date 超出服务器允许的范围，请校准本机时间",
      `提示: 签名的 host 是 127.0.0.1:9，不是服务的地址（${SERVICE}）：经代理连接时，服务器按它自己的 host 校验签名，会拒绝这个签名`,
    ]);
  });

  it.each([
    [refusal(), ["服务器拒绝了连接: HTTP/1.1 401 Unauthorized", "响应内容: （空）"]],
    [
      refusal({ serverDate: "D", clockSkewSeconds: -90 }),
      ["服务器拒绝了连接: HTTP/1.1 401 Unauthorized", "响应内容: （空）", "服务器时间: D（服务器比本机慢 1 分 30 秒）"],
    ],
    [
      refusal({ serverDate: "D", clockSkewSeconds: 0.3 }),
      ["服务器拒绝了连接: HTTP/1.1 401 Unauthorized", "响应内容: （空）", "服务器时间: D（与本机一致）"],
    ],
    [
      refusal({ serverDate: "not a date" }),
      ["服务器拒绝了连接: HTTP/1.1 401 Unauthorized", "响应内容: （空）", "服务器时间: not a date"],
    ],
  ])("an empty body and the server's date (%#)", (r, expected) => {
    expect(explainRefusal(r, context).split("\n")).toEqual(expected);
  });

  it("takes the hosts of the endpoint URLs once each, skipping empty ones", () => {
    expect(
      hostsOf(["ws://a.example.com/v2.1/nevo/ws", "", "wss://b.example.com:8443/x?y", "ws://a.example.com/z"]),
    ).toEqual(["a.example.com", "b.example.com:8443"]);
  });
});
