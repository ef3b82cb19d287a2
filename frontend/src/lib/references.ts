// How a text refers to variables, with the same rules as the application's
// resolver (src/services/environments/reference_syntax.cpp): {{name}} with
// optional spaces inside the braces; a name of ASCII letters, digits, "_",
// "-", "." and any non-ASCII character; "$" before a name for a dynamic
// value; \{{ for a literal {{. Braces around anything else are text.
//
// The page only finds and marks references: the application resolves them.

export type TemplatePiece = { reference: false; text: string } | { reference: true; name: string };

export const DYNAMIC_VALUE_NAMES = ["$uuid", "$timestamp", "$timestampMs", "$isoDate", "$randomInt"] as const;

// One name character: ASCII letter, digit, "_", "-", "." or anything beyond
// ASCII (a UTF-16 unit above 0x7f, which covers every non-ASCII character).
const NAME_CHAR = /[A-Za-z0-9_.\-\u0080-\uffff]/;

function isNameBody(s: string): boolean {
  if (s === "") return false;
  for (const c of s) if (!NAME_CHAR.test(c)) return false;
  return true;
}

// Whether a name may name a stored variable (no leading "$").
export function isVariableName(name: string): boolean {
  return isNameBody(name);
}

function isReferenceName(s: string): boolean {
  return isNameBody(s.startsWith("$") ? s.slice(1) : s);
}

const trimSpaces = (s: string) => s.replace(/^[ \t]+|[ \t]+$/g, "");

export function parseTemplate(text: string): TemplatePiece[] {
  const pieces: TemplatePiece[] = [];
  const plain = (t: string) => {
    if (t === "") return;
    const last = pieces[pieces.length - 1];
    if (last && !last.reference) last.text += t;
    else pieces.push({ reference: false, text: t });
  };
  let plainFrom = 0;
  let i = 0;
  while (i < text.length) {
    if (text[i] === "\\" && text.startsWith("{{", i + 1)) {
      plain(text.slice(plainFrom, i));
      plain("{{");
      i += 3;
      plainFrom = i;
      continue;
    }
    if (text.startsWith("{{", i)) {
      const close = text.indexOf("}}", i + 2);
      if (close < 0) break;
      const name = trimSpaces(text.slice(i + 2, close));
      if (isReferenceName(name)) {
        plain(text.slice(plainFrom, i));
        pieces.push({ reference: true, name });
        i = close + 2;
        plainFrom = i;
        continue;
      }
    }
    i++;
  }
  plain(text.slice(plainFrom));
  return pieces;
}

// The names a text refers to, each once, in order.
export function referenceNames(text: string): string[] {
  if (!text.includes("{{")) return [];
  const names: string[] = [];
  for (const piece of parseTemplate(text)) {
    if (piece.reference && !names.includes(piece.name)) names.push(piece.name);
  }
  return names;
}

export const isDynamicName = (name: string) => name.startsWith("$");

// "未定义的变量: a, b": why a request is not sent.
export function undefinedVariablesMessage(names: readonly string[]): string {
  return `未定义的变量: ${names.join(", ")}`;
}

// Shorter values are not masked, as in the application's log: masking every
// "1" would garble the text and protect nothing.
export const SHORTEST_MASKED_SECRET = 4;

// `text` with every secret value replaced by "****", longest first so that a
// value inside another is not left half shown.
export function maskSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  const masked = secrets.filter((s) => s.length >= SHORTEST_MASKED_SECRET).sort((a, b) => b.length - a.length);
  for (const secret of masked) {
    out = out.split(secret).join("****");
  }
  return out;
}
