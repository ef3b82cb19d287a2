// TorvaneTool's Artillery processor: one load-test request of the dialogue
// service per call, as the program's own load run makes it. The request
// (its URL, credentials, headers, parameters, payload, end condition and
// expectations) is read from the scenario's "torvane" block; this file is
// the same for every export.
//
// It uses nothing but Node's own modules, so it runs unchanged wherever
// Artillery runs, its distributed runners included: the opening handshake
// goes through http's "upgrade" and "response" events, and the WebSocket
// frames are read and written here.
//
// Per connection it resolves the dynamic references ({{$uuid}},
// {{$timestamp}}, {{$timestampMs}}, {{$isoDate}}, {{$randomInt}}: each drawn
// once, so one connection shares one value) and the secret variables
// ({{name}} from TORVANE_VAR_name), signs the URL with a fresh date, builds
// the request frame byte for byte as the program does, sends it and reads
// until the end condition matches, the server closes or timeoutMs passes.
// Each request is reported to Artillery as one of six outcomes
// (torvane.outcome.<name>), refusals by status (torvane.refused.<status>)
// and three timings in milliseconds (torvane.handshake_ms,
// torvane.first_reply_ms, torvane.last_reply_ms).
"use strict";

const crypto = require("crypto");
const http = require("http");
const net = require("net");
const tls = require("tls");
const { isUtf8 } = require("buffer");

// Durations count from the start of the run: for this copy of the
// processor, the first request Artillery asked it for (the first virtual
// user arrives as the phase begins). Loading it says less: a busy machine
// may take seconds from loading the processor to starting the phase.
let runStartedMs = null;
function runStarted() {
  if (runStartedMs === null) runStartedMs = Date.now();
  return runStartedMs;
}

const OUTCOMES = ["passed", "expectationFailed", "handshakeRefused", "timeout", "closedEarly", "connectionError"];
const DEFAULT_TIMEOUT_MS = 30000;
// The program's dial gives up after 45 s whatever the request's own limit.
const DIAL_LIMIT_MS = 45000;
const MAX_MESSAGE_BYTES = 64 * 1024 * 1024;
const WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// ---- references --------------------------------------------------------

function isNameCode(c) {
  return (
    (c >= 0x61 && c <= 0x7a) ||
    (c >= 0x41 && c <= 0x5a) ||
    (c >= 0x30 && c <= 0x39) ||
    c === 0x5f ||
    c === 0x2d ||
    c === 0x2e ||
    c >= 0x80
  );
}

function isReferenceName(s) {
  if (s.startsWith("$")) s = s.slice(1);
  if (s.length === 0) return false;
  for (let i = 0; i < s.length; i++) if (!isNameCode(s.charCodeAt(i))) return false;
  return true;
}

function trimSpacesAndTabs(s) {
  return s.replace(/^[ \t]+|[ \t]+$/g, "");
}

// The pieces of a text, by the program's reference syntax: {{name}} (spaces
// inside allowed), {{$dynamic}}, and \{{ for a literal {{.
function parseTemplate(text) {
  const pieces = [];
  const appendPlain = (t) => {
    if (!t) return;
    const last = pieces[pieces.length - 1];
    if (last && !last.ref) last.text += t;
    else pieces.push({ ref: false, text: t });
  };
  let plainFrom = 0;
  let i = 0;
  while (i < text.length) {
    if (text[i] === "\\" && text.startsWith("{{", i + 1)) {
      appendPlain(text.slice(plainFrom, i));
      appendPlain("{{");
      i += 3;
      plainFrom = i;
      continue;
    }
    if (text.startsWith("{{", i)) {
      const close = text.indexOf("}}", i + 2);
      if (close < 0) break;
      const name = trimSpacesAndTabs(text.slice(i + 2, close));
      if (isReferenceName(name)) {
        appendPlain(text.slice(plainFrom, i));
        pieces.push({ ref: true, text: name });
        i = close + 2;
        plainFrom = i;
        continue;
      }
    }
    i++;
  }
  appendPlain(text.slice(plainFrom));
  return pieces;
}

function isoDateOf(ms) {
  return new Date(ms).toISOString();
}

// The values one connection refers to. Dynamic values are drawn the first
// time they are asked for and then kept; secret variables come from the
// environment. `source` fixes the clock and the random draws (for tests).
class ReferenceValues {
  constructor(source = {}) {
    this.now = source.now || (() => Date.now());
    this.uuid = source.uuid || (() => crypto.randomUUID());
    this.randomInt = source.randomInt || (() => crypto.randomInt(0, 1001));
    this.env = source.env || process.env;
    this.drawn = new Map();
  }

  get(name) {
    if (!name.startsWith("$")) {
      const value = this.env[envNameOf(name)];
      if (value === undefined) throw new Error("未设置环境变量: " + envNameOf(name));
      return value;
    }
    if (this.drawn.has(name)) return this.drawn.get(name);
    let value;
    switch (name) {
      case "$uuid":
        value = this.uuid();
        break;
      case "$timestamp":
        value = String(Math.floor(this.now() / 1000));
        break;
      case "$timestampMs":
        value = String(this.now());
        break;
      case "$isoDate":
        value = isoDateOf(this.now());
        break;
      case "$randomInt":
        value = String(this.randomInt());
        break;
      // Not one of the program's names: the export writes it for a
      // backslash that ends a text right before a reference, which the
      // reference syntax could not otherwise say.
      case "$backslash":
        value = "\\";
        break;
      default:
        throw new Error("未定义的变量: " + name);
    }
    this.drawn.set(name, value);
    return value;
  }
}

function envNameOf(variable) {
  return "TORVANE_VAR_" + variable;
}

function resolveText(text, values) {
  if (!text.includes("{{")) return text;
  let out = "";
  for (const piece of parseTemplate(text)) out += piece.ref ? values.get(piece.text) : piece.text;
  return out;
}

// Every string of a header or parameter value resolved; keys stay as they
// are. Objects are made without a prototype so that any key is only a key.
function resolveValue(value, values) {
  if (typeof value === "string") return resolveText(value, values);
  if (Array.isArray(value)) return value.map((item) => resolveValue(item, values));
  if (value !== null && typeof value === "object") {
    const out = Object.create(null);
    for (const key of Object.keys(value)) out[key] = resolveValue(value[key], values);
    return out;
  }
  return value;
}

// The environment variable names a request needs.
function envNamesOf(request) {
  const names = new Set();
  const visit = (value) => {
    if (typeof value === "string") {
      if (!value.includes("{{")) return;
      for (const piece of parseTemplate(value)) {
        if (piece.ref && !piece.text.startsWith("$")) names.add(envNameOf(piece.text));
      }
    } else if (Array.isArray(value)) {
      value.forEach(visit);
    } else if (value !== null && typeof value === "object") {
      Object.keys(value).forEach((key) => visit(value[key]));
    }
  };
  visit(request.url);
  visit(request.credentials.apiKey);
  if (typeof request.credentials.apiSecret === "string") visit(request.credentials.apiSecret);
  else names.add(request.credentials.apiSecret.env);
  visit(request.config.headers);
  visit(request.config.parameters);
  for (const item of Object.values(request.config.payload || {})) visit(item.text);
  return [...names];
}

// The request with every reference replaced.
function resolveRequest(request, values) {
  const secret = request.credentials.apiSecret;
  const config = request.config;
  let payload = null;
  if (config.payload) {
    payload = Object.create(null);
    for (const key of Object.keys(config.payload)) {
      payload[key] = { ...config.payload[key], text: resolveText(config.payload[key].text || "", values) };
    }
  }
  return {
    url: resolveText(request.url, values),
    apiKey: resolveText(request.credentials.apiKey, values),
    apiSecret: typeof secret === "string" ? resolveText(secret, values) : values.env[secret.env] || "",
    config: {
      headers: config.headers == null ? null : resolveValue(config.headers, values),
      parameters: config.parameters == null ? null : resolveValue(config.parameters, values),
      payload,
    },
  };
}

// ---- JSON as the program writes it -----------------------------------------

function hex2(c) {
  return c.toString(16).padStart(2, "0");
}

const ESCAPED = /[\x00-\x1f"\\<>&\u2028\u2029]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

// A string literal with the program's escapes: \u003c \u003e \u0026, the
// JavaScript line separators escaped, and a broken character as U+FFFD.
function quote(s) {
  return (
    '"' +
    s.replace(ESCAPED, (ch) => {
      switch (ch) {
        case '"':
          return '\\"';
        case "\\":
          return "\\\\";
        case "\n":
          return "\\n";
        case "\r":
          return "\\r";
        case "\t":
          return "\\t";
        case "\u2028":
          return "\\u2028";
        case "\u2029":
          return "\\u2029";
      }
      const c = ch.charCodeAt(0);
      if (c >= 0xd800) return "\\ufffd";
      return "\\u00" + hex2(c);
    }) +
    '"'
  );
}

// Shortest round-trip digits, exponent form below 1e-6 and from 1e21 up:
// JavaScript's own form, but for the sign of zero.
function formatNumber(d) {
  if (!Number.isFinite(d)) return "null";
  if (d === 0) return Object.is(d, -0) ? "-0" : "0";
  return String(d);
}

function utf8Compare(a, b) {
  return Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));
}

function sortedKeys(object) {
  return Object.keys(object).sort(utf8Compare);
}

// Compact JSON with the keys of every object sorted by their bytes.
function canonicalJson(value) {
  if (value === null || value === undefined) return "null";
  switch (typeof value) {
    case "boolean":
      return value ? "true" : "false";
    case "number":
      return formatNumber(value);
    case "string":
      return quote(value);
  }
  if (Array.isArray(value)) return "[" + value.map(canonicalJson).join(",") + "]";
  return (
    "{" +
    sortedKeys(value)
      .map((k) => quote(k) + ":" + canonicalJson(value[k]))
      .join(",") +
    "}"
  );
}

// The request as one text frame: {"header":{...},"parameter":...,"payload":{...}}
// with sorted keys at every depth, payload texts in Base64 and one line
// feed after the closing brace.
function buildRequestFrame(config) {
  const headers = config.headers || {};
  let frame = '{"header":{';
  frame += sortedKeys(headers)
    .map((k) => quote(k) + ":" + canonicalJson(headers[k]))
    .join(",");
  frame += '},"parameter":' + (config.parameters == null ? "null" : canonicalJson(config.parameters));
  frame += ',"payload":{';
  const payload = config.payload || {};
  frame += sortedKeys(payload)
    .map((service) => {
      const item = payload[service];
      const text = item.text || "";
      return (
        quote(service) +
        ':{"compress":' +
        quote(item.compress || "") +
        ',"encoding":' +
        quote(item.encoding || "") +
        ',"format":' +
        quote(item.format || "") +
        ',"status":' +
        String(Math.trunc(Number(item.status) || 0)) +
        ',"text":' +
        quote(text === "" ? "" : Buffer.from(text, "utf8").toString("base64")) +
        "}"
      );
    })
    .join(",");
  return frame + "}}\n";
}

// ---- URLs, as the program parses and signs them --------------------------
// The URL is handled as bytes (a "binary" string, one character a byte), so
// that percent escapes and the signature come out exactly as the program's.

function toBytes(s) {
  return Buffer.from(s, "utf8").toString("latin1");
}

function fromBytes(b) {
  return Buffer.from(b, "latin1").toString("utf8");
}

const isAlnum = (c) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39);
const isHex = (ch) => /^[0-9a-fA-F]$/.test(ch || "");
const HOST_ALLOWED = "!$&'()*+,;=:[]<>\"-_.~";
const USERINFO_ALLOWED = "-._:~!$&'()*+,;=%@";

class UrlError extends Error {}

function unescapeUrl(s, mode) {
  let out = "";
  for (let i = 0; i < s.length;) {
    const c = s.charCodeAt(i);
    if (c === 0x25) {
      if (i + 2 >= s.length || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        throw new UrlError('invalid URL escape "' + s.slice(i, i + 3) + '"');
      }
      const value = parseInt(s.slice(i + 1, i + 3), 16);
      if (mode === "host" && value < 0x80 && s.slice(i, i + 3) !== "%25") {
        throw new UrlError('invalid URL escape "' + s.slice(i, i + 3) + '"');
      }
      out += String.fromCharCode(value);
      i += 3;
      continue;
    }
    if (mode === "host" && c < 0x80 && !isAlnum(c) && !HOST_ALLOWED.includes(s[i])) {
      throw new UrlError('invalid character "' + s[i] + '" in host name');
    }
    out += s[i];
    i++;
  }
  return out;
}

function validOptionalPort(port) {
  return port === "" || /^:[0-9]*$/.test(port);
}

function parseHost(host) {
  if (host.startsWith("[")) {
    const close = host.lastIndexOf("]");
    if (close < 0) throw new UrlError("missing ']' in host");
    const colonPort = host.slice(close + 1);
    if (!validOptionalPort(colonPort)) throw new UrlError('invalid port "' + colonPort + '" after host');
  } else {
    const colon = host.lastIndexOf(":");
    if (colon >= 0 && !validOptionalPort(host.slice(colon))) {
      throw new UrlError('invalid port "' + host.slice(colon) + '" after host');
    }
  }
  return unescapeUrl(host, "host");
}

function splitScheme(raw) {
  for (let i = 0; i < raw.length; i++) {
    const c = raw.charCodeAt(i);
    if ((c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a)) continue;
    if ((c >= 0x30 && c <= 0x39) || c === 0x2b || c === 0x2d || c === 0x2e) {
      if (i === 0) return ["", raw];
      continue;
    }
    if (c === 0x3a) {
      if (i === 0) throw new UrlError("missing protocol scheme");
      return [raw.slice(0, i), raw.slice(i + 1)];
    }
    return ["", raw];
  }
  return ["", raw];
}

// A URL (bytes) split as the program splits it: it accepts and refuses the
// same texts as Go's net/url. Throws a UrlError for one that does not parse.
function parseUrl(text) {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x20 || c === 0x7f) throw new UrlError("net/url: invalid control character in URL");
  }
  const url = {
    scheme: "",
    opaque: "",
    hasUserInfo: false,
    host: "",
    rawPath: "",
    path: "",
    rawQuery: "",
    forceQuery: false,
  };
  let raw = text;
  const hash = raw.indexOf("#");
  if (hash >= 0) {
    unescapeUrl(raw.slice(hash + 1), "fragment");
    raw = raw.slice(0, hash);
  }
  if (raw === "*") {
    url.path = url.rawPath = "*";
    return url;
  }
  const [scheme, afterScheme] = splitScheme(raw);
  url.scheme = scheme.toLowerCase();
  let rest = afterScheme;
  const question = rest.indexOf("?");
  if (question >= 0) {
    if (question + 1 === rest.length) url.forceQuery = true;
    url.rawQuery = rest.slice(question + 1);
    rest = rest.slice(0, question);
  }
  if (!rest.startsWith("/")) {
    if (url.scheme) {
      url.opaque = rest;
      return url;
    }
    const slash = rest.indexOf("/");
    if ((slash < 0 ? rest : rest.slice(0, slash)).includes(":")) {
      throw new UrlError("first path segment in URL cannot contain colon");
    }
  }
  if ((url.scheme || !rest.startsWith("///")) && rest.startsWith("//")) {
    let authority = rest.slice(2);
    rest = "";
    const slash = authority.indexOf("/");
    if (slash >= 0) {
      rest = authority.slice(slash);
      authority = authority.slice(0, slash);
    }
    const at = authority.lastIndexOf("@");
    url.host = parseHost(at < 0 ? authority : authority.slice(at + 1));
    if (at >= 0) {
      const userInfo = authority.slice(0, at);
      for (let i = 0; i < userInfo.length; i++) {
        if (!isAlnum(userInfo.charCodeAt(i)) && !USERINFO_ALLOWED.includes(userInfo[i])) {
          throw new UrlError("net/url: invalid userinfo");
        }
      }
      const colon = userInfo.indexOf(":");
      unescapeUrl(colon < 0 ? userInfo : userInfo.slice(0, colon), "userinfo");
      unescapeUrl(colon < 0 ? "" : userInfo.slice(colon + 1), "userinfo");
      url.hasUserInfo = true;
    }
  }
  url.path = unescapeUrl(rest, "path");
  url.rawPath = rest;
  return url;
}

function hostnameOf(host) {
  if (host.startsWith("[")) {
    const close = host.indexOf("]");
    return close < 0 ? host.slice(1) : host.slice(1, close);
  }
  const colon = host.lastIndexOf(":");
  if (colon >= 0 && validOptionalPort(host.slice(colon))) return host.slice(0, colon);
  return host;
}

function portOf(host) {
  const colon = host.lastIndexOf(":");
  if (colon < 0) return "";
  if (host.startsWith("[") && host.lastIndexOf("]") > colon) return "";
  if (!validOptionalPort(host.slice(colon))) return "";
  return host.slice(colon + 1);
}

// Form encoding of bytes: a space becomes "+", every byte other than ASCII
// letters, digits, "-", "_", "." and "~" becomes "%XX".
function formEncode(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length; i++) {
    const c = bytes.charCodeAt(i);
    if (isAlnum(c) || c === 0x2d || c === 0x5f || c === 0x2e || c === 0x7e) out += bytes[i];
    else if (c === 0x20) out += "+";
    else out += "%" + c.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

// "Sun, 13 Dec 2026 22:40:05 UTC".
function formatAuthDate(ms) {
  return new Date(Math.floor(ms / 1000) * 1000).toUTCString().replace(/GMT$/, "UTC");
}

// The URL to connect to, as bytes: `url` followed by
// "?authorization=...&date=...&host=...", signed with HMAC-SHA256 over host,
// date and request line. A URL that does not parse, or an empty key and
// secret, come back unchanged and the connection goes ahead unsigned.
function signUrl(method, url, apiKey, apiSecret, nowMs) {
  const bytes = toBytes(url);
  if (apiKey === "" && apiSecret === "") return bytes;
  let parts;
  try {
    parts = parseUrl(bytes);
  } catch (e) {
    if (e instanceof UrlError) return bytes;
    throw e;
  }
  const date = formatAuthDate(nowMs);
  const signed = "host: " + parts.host + "\n" + "date: " + date + "\n" + method + " " + parts.path + " HTTP/1.1";
  const signature = crypto
    .createHmac("sha256", Buffer.from(apiSecret, "utf8"))
    .update(Buffer.from(signed, "latin1"))
    .digest("base64");
  const authorization =
    'api_key="' +
    toBytes(apiKey) +
    '", algorithm="hmac-sha256", headers="host date request-line", ' +
    'signature="' +
    signature +
    '"';
  return (
    bytes +
    "?authorization=" +
    formEncode(Buffer.from(authorization, "latin1").toString("base64")) +
    "&date=" +
    formEncode(date) +
    "&host=" +
    formEncode(parts.host)
  );
}

// Percent-encodes what may not stand in an HTTP request line.
function escapeForRequestLine(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length; i++) {
    const c = bytes.charCodeAt(i);
    if (c <= 0x20 || c >= 0x7f || '"<>\\^`{|}'.includes(bytes[i])) {
      out += "%" + c.toString(16).toUpperCase().padStart(2, "0");
    } else {
      out += bytes[i];
    }
  }
  return out;
}

// Where and how to dial a signed URL (bytes).
function targetOf(signedUrl) {
  let parts;
  try {
    parts = parseUrl(signedUrl);
  } catch (e) {
    if (e instanceof UrlError) throw new Error("parse url: " + e.message);
    throw e;
  }
  if ((parts.scheme !== "ws" && parts.scheme !== "wss") || parts.hasUserInfo) {
    throw new Error("malformed ws or wss URL");
  }
  const secure = parts.scheme === "wss";
  const hostname = hostnameOf(parts.host);
  const port = portOf(parts.host) || (secure ? "443" : "80");
  let requestTarget = parts.opaque ? parts.opaque : escapeForRequestLine(parts.rawPath);
  if (requestTarget === "") requestTarget = "/";
  if (parts.rawQuery !== "" || parts.forceQuery) requestTarget += "?" + escapeForRequestLine(parts.rawQuery);
  return {
    secure,
    scheme: parts.scheme,
    hostname: fromBytes(hostname),
    port,
    hostHeader: parts.host,
    authority: (hostname.includes(":") ? "[" + hostname + "]" : hostname) + ":" + port,
    requestTarget,
  };
}

// ---- the HTTP proxy the environment names ----------------------------------

function envAny(names) {
  for (const name of names) if (process.env[name]) return process.env[name];
  return "";
}

function isLoopbackIp(ip) {
  const family = net.isIP(ip);
  if (family === 4) return ip.startsWith("127.");
  if (family === 6) {
    const lower = ip.toLowerCase();
    if (/^::ffff:127\./.test(lower)) return true;
    return lower === "::1" || /^(0{1,4}:){7}0{0,3}1$/.test(lower);
  }
  return false;
}

// Whether NO_PROXY exempts the dial: "*", an IP or CIDR range, or a domain
// (with or without a leading "." or "*."), each optionally with a port.
function exempted(noProxy, hostname, port) {
  const host = hostname.trim().toLowerCase();
  const family = net.isIP(host);
  for (let entry of noProxy.split(",")) {
    entry = entry.trim().toLowerCase();
    if (!entry) continue;
    if (entry === "*") return true;
    const slash = entry.indexOf("/");
    if (slash >= 0) {
      const network = entry.slice(0, slash);
      const bits = Number(entry.slice(slash + 1));
      const networkFamily = net.isIP(network);
      if (family && networkFamily === family && Number.isInteger(bits)) {
        const list = new net.BlockList();
        try {
          list.addSubnet(network, bits, family === 4 ? "ipv4" : "ipv6");
          if (list.check(host, family === 4 ? "ipv4" : "ipv6")) return true;
        } catch {
          // a range that does not read exempts nothing
        }
      }
      continue;
    }
    let entryHost = entry;
    let entryPort = null;
    const bracketed = /^\[([^\]]*)\]:(.*)$/.exec(entry);
    if (bracketed) {
      [, entryHost, entryPort] = bracketed;
    } else if (entry.indexOf(":") >= 0 && entry.indexOf(":") === entry.lastIndexOf(":")) {
      [entryHost, entryPort] = entry.split(":");
    }
    if (entryPort !== null && entryHost === "") continue;
    const portMatches = entryPort === null || entryPort === port;
    if (net.isIP(entryHost)) {
      if (family && net.isIP(entryHost) === family && entryHost === host && portMatches) return true;
      continue;
    }
    let domain = entryHost.startsWith("*.") ? entryHost.slice(1) : entryHost;
    const matchesItself = !domain.startsWith(".");
    if (matchesItself) domain = "." + domain;
    if ((host.endsWith(domain) || (matchesItself && host === domain.slice(1))) && portMatches) return true;
  }
  return false;
}

// The proxy for a dial (HTTPS_PROXY for wss, HTTP_PROXY for ws), or null.
function proxyFor(target) {
  const text = envAny(target.secure ? ["HTTPS_PROXY", "https_proxy"] : ["HTTP_PROXY", "http_proxy"]);
  if (!text) return null;
  let parts = null;
  try {
    parts = parseUrl(toBytes(text));
  } catch {
    parts = null;
  }
  if (!parts || !parts.scheme || !parts.host) {
    try {
      parts = parseUrl(toBytes("http://" + text));
    } catch {
      // as if unset
    }
  }
  if (!parts) return null;
  if (!target.secure && process.env.REQUEST_METHOD) {
    throw new Error("refusing to use HTTP_PROXY value in CGI environment");
  }
  const hostname = target.hostname;
  if (hostname.toLowerCase() === "localhost" || isLoopbackIp(hostname)) return null;
  if (exempted(envAny(["NO_PROXY", "no_proxy"]), hostname, target.port)) return null;
  if (parts.scheme !== "http") throw new Error("proxy: unknown scheme: " + parts.scheme);
  const proxy = { hostname: fromBytes(hostnameOf(parts.host)), port: portOf(parts.host) || "80", authorization: "" };
  const authority = text.replace(/^[^:/]*:\/\//, "").split(/[/?#]/)[0];
  const at = authority.lastIndexOf("@");
  if (at >= 0) {
    const userInfo = authority.slice(0, at);
    const colon = userInfo.indexOf(":");
    const decode = (s) =>
      Buffer.from(
        s.replace(/%([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16))),
        "latin1",
      );
    const user = decode(colon < 0 ? userInfo : userInfo.slice(0, colon));
    const password = decode(colon < 0 ? "" : userInfo.slice(colon + 1));
    proxy.authorization = "Basic " + Buffer.concat([user, Buffer.from(":"), password]).toString("base64");
  }
  return proxy;
}

// ---- the WebSocket connection ----------------------------------------------

// Received bytes not yet read, kept as the chunks they came in.
class ByteQueue {
  constructor() {
    this.chunks = [];
    this.length = 0;
  }

  push(chunk) {
    if (chunk.length === 0) return;
    this.chunks.push(chunk);
    this.length += chunk.length;
  }

  peek(n) {
    if (this.chunks[0].length >= n) return this.chunks[0].subarray(0, n);
    return Buffer.concat(this.chunks, this.length).subarray(0, n);
  }

  take(n) {
    if (n === 0) return Buffer.alloc(0);
    const first = this.chunks[0];
    if (first.length >= n) {
      this.length -= n;
      if (first.length === n) this.chunks.shift();
      else this.chunks[0] = first.subarray(n);
      return first.subarray(0, n);
    }
    const out = Buffer.allocUnsafe(n);
    let filled = 0;
    while (filled < n) {
      const chunk = this.chunks[0];
      const part = Math.min(chunk.length, n - filled);
      chunk.copy(out, filled, 0, part);
      filled += part;
      if (part === chunk.length) this.chunks.shift();
      else this.chunks[0] = chunk.subarray(part);
    }
    this.length -= n;
    return out;
  }
}

function isNormalClose(code) {
  return code === 1000 || code === 1005;
}

// One open WebSocket connection, client side: frames written masked, whole
// messages (text or binary, fragments joined) handed to `handler.message`,
// pings answered, and one call of `handler.end` when the connection ends:
// { closeCode } for the server's closing handshake, { error } for anything
// else (a reset, an end of stream without a close frame, a protocol fault).
class WebSocketConnection {
  constructor(socket, head) {
    this.socket = socket;
    this.queue = new ByteQueue();
    this.fragments = null;
    this.fragmentsOpcode = 0;
    this.fragmentsLength = 0;
    this.ended = false;
    this.handler = null;
    socket.setNoDelay(true);
    socket.on("data", (chunk) => {
      this.queue.push(chunk);
      this.read();
    });
    socket.on("end", () => this.finish({ error: "EOF" }));
    socket.on("close", () => this.finish({ error: "connection reset" }));
    socket.on("error", (e) => this.finish({ error: e.message }));
    if (head && head.length) {
      this.queue.push(head);
      setImmediate(() => this.read());
    }
  }

  finish(info) {
    if (this.ended) return;
    this.ended = true;
    const handler = this.handler;
    this.handler = null;
    if (handler) handler.end(info);
  }

  fail(error, code) {
    if (this.ended) return;
    this.write(0x8, closePayload(code));
    this.socket.end();
    setTimeout(() => this.socket.destroy(), 1000).unref();
    this.finish({ error });
  }

  read() {
    while (!this.ended && this.queue.length >= 2) {
      const head = this.queue.peek(2);
      const fin = (head[0] & 0x80) !== 0;
      const opcode = head[0] & 0x0f;
      let length = head[1] & 0x7f;
      let headerLength = 2;
      if (head[0] & 0x70) return this.fail("websocket: reserved bits set", 1002);
      if (head[1] & 0x80) return this.fail("websocket: masked frame from the server", 1002);
      if (length === 126) {
        if (this.queue.length < 4) return;
        length = this.queue.peek(4).readUInt16BE(2);
        headerLength = 4;
      } else if (length === 127) {
        if (this.queue.length < 10) return;
        const h = this.queue.peek(10);
        length = h.readUInt32BE(2) * 2 ** 32 + h.readUInt32BE(6);
        headerLength = 10;
      }
      if (opcode >= 0x8) {
        if (!fin || length > 125 || opcode > 0xa) return this.fail("websocket: bad control frame", 1002);
      } else {
        if (opcode > 0x2) return this.fail("websocket: unknown opcode", 1002);
        if ((opcode === 0) !== (this.fragments !== null)) return this.fail("websocket: bad continuation", 1002);
        // Refused before its bytes arrive: nothing is kept for a length
        // that a header merely announces.
        if (this.fragmentsLength + length > MAX_MESSAGE_BYTES) return this.fail("websocket: message too big", 1009);
      }
      if (this.queue.length < headerLength + length) return;
      this.queue.take(headerLength);
      const payload = this.queue.take(length);
      if (opcode === 0x8) {
        const code = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
        this.write(0x8, payload.length >= 2 ? payload.subarray(0, 2) : Buffer.alloc(0));
        this.socket.end();
        this.finish({ closeCode: code });
        return;
      }
      if (opcode === 0x9) {
        this.write(0xa, payload);
        continue;
      }
      if (opcode === 0xa) continue;
      if (opcode !== 0) {
        this.fragments = [];
        this.fragmentsOpcode = opcode;
        this.fragmentsLength = 0;
      }
      this.fragments.push(payload);
      this.fragmentsLength += payload.length;
      if (!fin) continue;
      const message = Buffer.concat(this.fragments, this.fragmentsLength);
      const isText = this.fragmentsOpcode === 0x1;
      this.fragments = null;
      this.fragmentsLength = 0;
      if (isText && !isUtf8(message)) return this.fail("websocket: invalid UTF-8 in a text message", 1007);
      if (this.handler) this.handler.message(message);
    }
  }

  write(opcode, payload) {
    if (this.socket.destroyed || !this.socket.writable) return false;
    const length = payload.length;
    const headerLength = length < 126 ? 2 : length < 65536 ? 4 : 10;
    const frame = Buffer.allocUnsafe(headerLength + 4 + length);
    frame[0] = 0x80 | opcode;
    if (length < 126) {
      frame[1] = 0x80 | length;
    } else if (length < 65536) {
      frame[1] = 0x80 | 126;
      frame.writeUInt16BE(length, 2);
    } else {
      frame[1] = 0x80 | 127;
      frame.writeUInt32BE(Math.floor(length / 2 ** 32), 2);
      frame.writeUInt32BE(length >>> 0, 6);
    }
    const mask = crypto.randomBytes(4);
    mask.copy(frame, headerLength);
    const body = headerLength + 4;
    for (let i = 0; i < length; i++) frame[body + i] = payload[i] ^ mask[i & 3];
    this.socket.write(frame);
    return true;
  }

  sendText(text) {
    return !this.ended && this.write(0x1, Buffer.from(text, "utf8"));
  }

  // Ends the connection with a normal close; no handler is called after.
  close() {
    if (this.ended) return;
    this.handler = null;
    this.ended = true;
    this.write(0x8, closePayload(1000));
    this.socket.end();
    setTimeout(() => this.socket.destroy(), 1000).unref();
  }
}

function closePayload(code) {
  const payload = Buffer.alloc(2);
  payload.writeUInt16BE(code, 0);
  return payload;
}

function elapsedMs(fromNs) {
  // A tenth of a millisecond is as fine as a reply time is worth reading.
  const us = Number((process.hrtime.bigint() - fromNs) / 1000n);
  return Math.floor((us + 50) / 100) / 10;
}

// A socket to the target: directly, or through the proxy's CONNECT tunnel;
// with TLS (certificate and host name checked) for wss.
function openSocket(target, proxy, track, callback) {
  const secure = (socket) => {
    const options = { socket, host: target.hostname, port: Number(target.port), ALPNProtocols: ["http/1.1"] };
    if (!net.isIP(target.hostname)) options.servername = target.hostname;
    if (!socket) delete options.socket;
    const tlsSocket = track(tls.connect(options));
    tlsSocket.once("secureConnect", () => callback(null, tlsSocket));
    tlsSocket.once("error", (e) => callback(new Error("tls: " + e.message)));
  };
  if (proxy) {
    const headers = { Host: target.authority };
    if (proxy.authorization) headers["Proxy-Authorization"] = proxy.authorization;
    const request = http.request({
      host: proxy.hostname,
      port: Number(proxy.port),
      method: "CONNECT",
      path: target.authority,
      headers,
      agent: false,
    });
    request.once("connect", (response, socket, head) => {
      track(socket);
      if (response.statusCode !== 200) {
        return callback(new Error("proxy: " + response.statusCode + " " + (response.statusMessage || "")));
      }
      if (head && head.length) socket.unshift(head);
      if (target.secure) secure(socket);
      else callback(null, socket);
    });
    request.once("error", (e) => callback(new Error("proxy: " + e.message)));
    track(request);
    request.end();
    return;
  }
  if (target.secure) return secure(null);
  const socket = track(net.connect({ host: target.hostname, port: Number(target.port) }));
  socket.once("connect", () => callback(null, socket));
  socket.once("error", (e) =>
    callback(new Error("dial tcp " + target.hostname + ":" + target.port + ": " + e.message)),
  );
}

// Dials and makes the opening handshake within `limitMs`. Resolves to
// { connection, handshakeMs }, { refusedStatus } or { error, timedOut }.
function dialWebSocket(target, proxy, limitMs) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const opened = [];
    // Everything the dial opens is ended if the dial fails, and never
    // leaves an error unheard: the steps below listen once for the error
    // that concerns them, and a later one must not end the whole worker.
    const track = (thing) => {
      opened.push(thing);
      thing.on("error", () => {});
      return thing;
    };
    let settled = false;
    const settle = (result) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (!result.connection) for (const thing of opened) thing.destroy();
      resolve(result);
    };
    const timer = setTimeout(() => settle({ error: "dial timeout", timedOut: true }), limitMs);
    openSocket(target, proxy, track, (error, socket) => {
      if (settled) return;
      if (error) return settle({ error: error.message });
      const key = crypto.randomBytes(16).toString("base64");
      let request;
      try {
        request = http.request({
          createConnection: () => socket,
          method: "GET",
          path: target.requestTarget,
          headers: {
            Host: target.hostHeader,
            Upgrade: "websocket",
            Connection: "Upgrade",
            "Sec-WebSocket-Key": key,
            "Sec-WebSocket-Version": "13",
          },
        });
      } catch (e) {
        return settle({ error: e.message });
      }
      track(request);
      request.once("upgrade", (response, upgraded, head) => {
        if (settled) {
          upgraded.destroy();
          return;
        }
        const accept = crypto
          .createHash("sha1")
          .update(key + WS_GUID)
          .digest("base64");
        if (String(response.headers.upgrade || "").toLowerCase() !== "websocket") {
          return settle({ error: "websocket: bad handshake (no Upgrade: websocket)" });
        }
        if (response.headers["sec-websocket-accept"] !== accept) {
          return settle({ error: "websocket: bad handshake (Sec-WebSocket-Accept)" });
        }
        track(upgraded);
        const handshakeMs = elapsedMs(started);
        settle({ connection: new WebSocketConnection(upgraded, head), handshakeMs });
      });
      request.once("response", (response) => {
        response.resume();
        settle({
          refusedStatus: response.statusCode,
          error: "websocket: bad handshake (HTTP " + response.statusCode + ")",
        });
      });
      request.once("error", (e) => settle({ error: e.message }));
      request.end();
    });
  });
}

// ---- key paths, frame conditions and expectations ---------------------------

const WHITE_SPACE = "[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
const TRIM_WHITE_SPACE = new RegExp("^" + WHITE_SPACE + "+|" + WHITE_SPACE + "+$", "g");

// `header.code`, `data.items[0].name`, `data.items.0.name`: a first name of
// letters, digits, "_", "$" and "-" that does not start with a digit or
// "-", or a position; then ".name" and "[N]" steps. Null when it does not
// parse.
function parseKeyPath(text) {
  let rest = text.replace(TRIM_WHITE_SPACE, "");
  const steps = [];
  const index = () => /^\[([0-9]+)\]/.exec(rest);
  const name = (s) => /^[A-Za-z0-9_$-]*/.exec(s)[0];
  let m = index();
  if (m) {
    steps.push({ index: m[1] });
    rest = rest.slice(m[0].length);
  } else {
    const first = name(rest);
    if (first === "" || /^[0-9-]/.test(first)) return null;
    steps.push({ name: first });
    rest = rest.slice(first.length);
  }
  while (rest !== "") {
    if ((m = index())) {
      steps.push({ index: m[1] });
      rest = rest.slice(m[0].length);
      continue;
    }
    if (rest[0] !== ".") return null;
    const step = name(rest.slice(1));
    if (step === "") return null;
    steps.push({ name: step });
    rest = rest.slice(1 + step.length);
  }
  return steps;
}

// Digits as a position; one too large for any list stays too large.
function positionOf(digits) {
  const n = Number(digits);
  return Number.isSafeInteger(n) ? n : Infinity;
}

function readKeyPath(root, steps) {
  let value = root;
  for (const step of steps) {
    if (Array.isArray(value)) {
      let position;
      if (step.index !== undefined) position = positionOf(step.index);
      else if (/^[0-9]+$/.test(step.name)) position = positionOf(step.name);
      else return { found: false };
      if (position >= value.length) return { found: false };
      value = value[position];
    } else if (value !== null && typeof value === "object") {
      const key = step.index !== undefined ? String(positionOf(step.index)) : step.name;
      if (!Object.prototype.hasOwnProperty.call(value, key)) return { found: false };
      value = value[key];
    } else {
      return { found: false };
    }
  }
  return { found: true, value };
}

function kindOf(v) {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  return typeof v;
}

// Deep equality, objects whatever the order of their keys.
function jsonEquals(a, b) {
  const kind = kindOf(a);
  if (kind !== kindOf(b)) return false;
  if (kind === "array") return a.length === b.length && a.every((item, i) => jsonEquals(item, b[i]));
  if (kind === "object") {
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && jsonEquals(a[k], b[k]));
  }
  return a === b;
}

// Go's %v of a float64: shortest digits, exponent form below 1e-4 and from
// 1e+06 up, with a signed two-digit exponent ("1e+06").
function textOfNumber(d) {
  if (d === 0) return Object.is(d, -0) ? "-0" : "0";
  const [mantissa, exp] = Math.abs(d).toExponential().split("e");
  const digits = mantissa.replace(".", "");
  const exponent = Number(exp);
  let body;
  if (exponent < -4 || exponent >= 6) {
    const e = Math.abs(exponent);
    body =
      digits[0] +
      (digits.length > 1 ? "." + digits.slice(1) : "") +
      "e" +
      (exponent < 0 ? "-" : "+") +
      (e < 10 ? "0" : "") +
      e;
  } else if (exponent >= 0) {
    body =
      digits.length <= exponent + 1
        ? digits + "0".repeat(exponent + 1 - digits.length)
        : digits.slice(0, exponent + 1) + "." + digits.slice(exponent + 1);
  } else {
    body = "0." + "0".repeat(-exponent - 1) + digits;
  }
  return (d < 0 ? "-" : "") + body;
}

// The text a pattern is matched against: a string itself, a number or a
// boolean in its usual form, anything else as compact JSON.
function subjectText(v) {
  if (typeof v === "string") return v;
  if (v === null) return "null";
  if (typeof v === "object") return canonicalJson(v);
  if (typeof v === "number") return textOfNumber(v);
  return v ? "true" : "false";
}

const OPERATORS = ["eq", "ne", "contains", "matches", "exists", "absent", "lt", "le", "gt", "ge"];

// A key path, an operator and a value, tested against frames. An empty path
// names the whole frame: its JSON value, or its text when it is not JSON.
// A frame is { text, isJson, json }.
class FrameCondition {
  constructor(path = "", op = "", value = null) {
    this.problem = "";
    this.op = op;
    this.value = value === undefined ? null : value;
    this.whole = /^[ \t]*$/.test(path);
    if (!this.whole) {
      this.path = parseKeyPath(path);
      if (!this.path) {
        this.problem = "键路径无效: " + path;
        return;
      }
    }
    if (!OPERATORS.includes(op)) {
      this.problem = "未知的运算: " + op;
      return;
    }
    if (op === "matches") {
      if (typeof this.value !== "string") {
        this.problem = "正则表达式必须是文本";
        return;
      }
      try {
        this.pattern = new RegExp(this.value);
      } catch (e) {
        this.problem = "正则表达式无效: " + e.message;
      }
    }
  }

  locate(frame) {
    if (!frame.isJson) return this.whole ? { found: true, value: frame.text } : { found: false };
    if (this.whole) return { found: true, value: frame.json };
    return readKeyPath(frame.json, this.path);
  }

  satisfiedBy(frame) {
    if (this.problem) return false;
    const { found, value } = this.locate(frame);
    const op = this.op;
    if (op === "absent") return !found;
    if (!found) return false;
    const expected = this.value;
    switch (op) {
      case "exists":
        return true;
      case "eq":
        return jsonEquals(value, expected);
      case "ne":
        return !jsonEquals(value, expected);
      case "contains":
        if (typeof value === "string")
          return value.includes(typeof expected === "string" ? expected : subjectText(expected));
        if (Array.isArray(value)) return value.some((item) => jsonEquals(item, expected));
        if (kindOf(value) === "object" && typeof expected === "string") {
          return Object.prototype.hasOwnProperty.call(value, expected);
        }
        return false;
      case "matches":
        return this.pattern.test(subjectText(value));
    }
    // The orderings: numbers by value, texts by their bytes.
    let order;
    if (typeof value === "number" && typeof expected === "number") order = Math.sign(value - expected);
    else if (typeof value === "string" && typeof expected === "string") order = utf8Compare(value, expected);
    else return false;
    if (op === "lt") return order < 0;
    if (op === "le") return order <= 0;
    if (op === "gt") return order > 0;
    return order >= 0;
  }
}

// Follows the frames of one request for one expectation; `passed(facts)`
// gives its outcome at the end.
class ExpectationTracker {
  constructor(expectation) {
    this.expectation = expectation;
    this.problem = "";
    this.decided = false;
    this.seen = 0;
    this.satisfied = null;
    const kind = expectation.kind || "";
    if (kind === "frame") {
      this.scope = expectation.scope || "any";
      if (!["any", "every", "last"].includes(this.scope)) {
        this.problem = "未知的范围: " + this.scope;
        return;
      }
      this.condition = new FrameCondition(expectation.path, expectation.op, expectation.value);
      this.problem = this.condition.problem;
    } else if (!["firstReplyMs", "lastReplyMs", "frames", "noError"].includes(kind)) {
      this.problem = "未知的断言类型: " + kind;
    }
  }

  observe(frame) {
    if (!this.condition || this.problem || this.decided) return;
    this.seen++;
    const satisfied = this.condition.satisfiedBy(frame);
    this.satisfied = satisfied;
    // any: the first frame that satisfies decides; every: the first that
    // does not; last: the last frame seen.
    if (this.scope === "any" && satisfied) this.decided = true;
    if (this.scope === "every" && !satisfied) this.decided = true;
  }

  passed(facts) {
    if (this.problem) return false;
    const e = this.expectation;
    switch (e.kind) {
      case "frame":
        return this.seen > 0 && this.satisfied === true;
      case "firstReplyMs":
      case "lastReplyMs": {
        const ms = e.kind === "firstReplyMs" ? facts.firstReplyMs : facts.lastReplyMs;
        return ms !== null && (e.max == null || ms <= e.max);
      }
      case "frames":
        return (e.min == null || facts.frames >= e.min) && (e.max == null || facts.frames <= e.max);
      default:
        return facts.connectionError === "";
    }
  }
}

// ---- one request ------------------------------------------------------------

// The scenario's request, checked once: its conditions compiled and the
// environment variables it needs present.
const compiled = new WeakMap();

function requestOf(context) {
  const raw = context.scenario && context.scenario.torvane;
  if (!raw || typeof raw !== "object") throw new Error("scenario.yml 的场景缺少 torvane 请求块");
  let request = compiled.get(raw);
  if (!request) {
    const missing = envNamesOf(raw).filter((name) => process.env[name] === undefined);
    request = {
      raw,
      missing: missing.length ? new Error("未设置环境变量: " + missing.join(", ")) : null,
      end: raw.end ? new FrameCondition(raw.end.path, raw.end.op, raw.end.value) : null,
      expect: raw.expect || [],
      timeoutMs: raw.timeoutMs > 0 ? raw.timeoutMs : DEFAULT_TIMEOUT_MS,
      reuseConnection: raw.reuseConnection === true,
      durationMs: raw.durationSeconds > 0 ? raw.durationSeconds * 1000 : null,
    };
    compiled.set(raw, request);
  }
  if (request.missing) throw request.missing;
  return request;
}

function report(events, outcome, status) {
  events.emit("counter", "torvane.outcome." + outcome, 1);
  if (status !== undefined) events.emit("counter", "torvane.refused." + status, 1);
}

// One open connection of a virtual user and the frame it sends.
const connections = new WeakMap();

function dropConnection(context) {
  const open = connections.get(context);
  if (!open) return;
  connections.delete(context);
  open.connection.close();
}

// Between requests a kept connection ignores what arrives, and is forgotten
// when it ends.
function idleHandler(context, open) {
  return {
    message() {},
    end() {
      if (connections.get(context) === open) connections.delete(context);
    },
  };
}

// Sends the frame and reads until the end condition, the end of the
// connection or the time limit.
function exchange(connection, frame, request, remainingMs) {
  return new Promise((resolve) => {
    const facts = { frames: 0, firstReplyMs: null, lastReplyMs: null, connectionError: "" };
    const trackers = request.expect.map((e) => new ExpectationTracker(e));
    let over = false;
    const finish = (end) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      connection.handler = null;
      resolve({ end, facts, trackers });
    };
    const timer = setTimeout(() => finish("timeout"), Math.max(0, remainingMs));
    const sentAt = process.hrtime.bigint();
    connection.handler = {
      message(data) {
        if (over) return;
        const ms = elapsedMs(sentAt);
        const text = data.toString("utf8");
        let received;
        try {
          received = { text, isJson: true, json: JSON.parse(text) };
        } catch {
          received = { text, isJson: false, json: undefined };
        }
        for (const tracker of trackers) tracker.observe(received);
        facts.frames++;
        if (facts.firstReplyMs === null) facts.firstReplyMs = ms;
        facts.lastReplyMs = ms;
        if (request.end && request.end.satisfiedBy(received)) finish("end");
      },
      end(info) {
        if (info.error !== undefined || !isNormalClose(info.closeCode)) {
          facts.connectionError = info.error !== undefined ? info.error : "websocket: close " + info.closeCode;
        }
        finish("closed");
      },
    };
    if (!connection.sendText(frame)) {
      facts.connectionError = "write: connection closed";
      finish("closed");
    }
  });
}

// passed and expectationFailed for a request that ended properly: its end
// condition matched, or, without one, the server closed normally after
// replying. Any other end of the connection is closedEarly.
function outcomeOf(result, request) {
  if (result.end === "timeout") return "timeout";
  if (result.end === "closed" && (result.facts.connectionError !== "" || request.end || result.facts.frames === 0)) {
    return "closedEarly";
  }
  return result.trackers.every((t) => t.passed(result.facts)) ? "passed" : "expectationFailed";
}

async function runRequest(context, events, request) {
  const startedNs = process.hrtime.bigint();
  const remaining = () => request.timeoutMs - elapsedMs(startedNs);
  let open = connections.get(context);
  if (open && open.connection.ended) {
    // The kept connection ended while it waited: this request dials anew.
    connections.delete(context);
    open = undefined;
  }
  // Every request draws its own dynamic values, also on a kept connection,
  // as the program's load run does.
  const resolved = resolveRequest(request.raw, new ReferenceValues());
  const frame = buildRequestFrame(resolved.config);
  if (!open) {
    let target;
    let proxy;
    try {
      target = targetOf(signUrl("GET", resolved.url, resolved.apiKey, resolved.apiSecret, Date.now()));
      proxy = proxyFor(target);
    } catch {
      return report(events, "connectionError");
    }
    const dialed = await dialWebSocket(target, proxy, Math.min(DIAL_LIMIT_MS, request.timeoutMs));
    if (dialed.refusedStatus !== undefined) return report(events, "handshakeRefused", dialed.refusedStatus);
    if (!dialed.connection) return report(events, remaining() <= 0 ? "timeout" : "connectionError");
    events.emit("histogram", "torvane.handshake_ms", dialed.handshakeMs);
    open = { connection: dialed.connection };
    connections.set(context, open);
  }
  const result = await exchange(open.connection, frame, request, remaining());
  if (result.facts.firstReplyMs !== null) {
    events.emit("histogram", "torvane.first_reply_ms", result.facts.firstReplyMs);
    events.emit("histogram", "torvane.last_reply_ms", result.facts.lastReplyMs);
  }
  report(events, outcomeOf(result, request));
  // A kept connection stays open only after a request that ended on its
  // end condition; after a time-out its replies could still be under way.
  if (request.reuseConnection && result.end === "end") {
    open.connection.handler = idleHandler(context, open);
  } else if (connections.get(context) === open) {
    dropConnection(context);
  }
}

// ---- the functions the scenario calls ---------------------------------------

function withinDuration(request) {
  return request.durationMs === null || Date.now() < runStarted() + request.durationMs;
}

// One iteration: one request, on a new connection or, with reuseConnection,
// on the virtual user's open one. In a timed run no request starts after
// the duration.
function torvaneRequest(context, events, done) {
  let request;
  try {
    request = requestOf(context);
  } catch (e) {
    return done(e);
  }
  if (!withinDuration(request)) return done();
  runRequest(context, events, request).then(
    () => done(),
    (e) => done(e),
  );
}

// The loop condition of a timed run: whether its duration has time left.
function torvaneWithinDuration(context, next) {
  let request;
  try {
    request = requestOf(context);
  } catch {
    return next(false);
  }
  return next(withinDuration(request));
}

// Closes the virtual user's kept connection, after its last iteration.
function torvaneClose(context, events, done) {
  dropConnection(context);
  done();
}

module.exports = {
  torvaneRequest,
  torvaneWithinDuration,
  torvaneClose,
  // The pure parts, for the program's tests that compare them with its own.
  internals: {
    OUTCOMES,
    parseTemplate,
    ReferenceValues,
    resolveRequest,
    envNamesOf,
    buildRequestFrame,
    canonicalJson,
    signUrl,
    targetOf,
    parseKeyPath,
    readKeyPath,
    FrameCondition,
    ExpectationTracker,
    textOfNumber,
    exempted,
  },
};
