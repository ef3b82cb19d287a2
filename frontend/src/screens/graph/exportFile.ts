// The exported drawing as a file: its name, its XML declaration, and the
// text carried by the snapshot's data address.

const pad2 = (n: number) => String(n).padStart(2, "0");

// Named by the UTC clock, so the name does not depend on the time zone.
export function exportFileName(now: Date): string {
  const date = [now.getUTCFullYear(), pad2(now.getUTCMonth() + 1), pad2(now.getUTCDate())].join("-");
  const time = [pad2(now.getUTCHours()), pad2(now.getUTCMinutes()), pad2(now.getUTCSeconds())].join("-");
  return `decision-graph-${date}-${time}.svg`;
}

const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>';

export function withXmlDeclaration(svg: string): string {
  return svg.startsWith("<?xml") ? svg : `${XML_DECLARATION}\n${svg}`;
}

function utf8FromBase64(base64: string): string {
  const binary = atob(base64);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

// The SVG text inside a snapshot's data address ("data:<type>[;base64],<text>").
// Anything else means the snapshot failed.
export function svgTextOfDataUrl(dataUrl: unknown): string {
  if (typeof dataUrl !== "string" || !dataUrl.startsWith("data:")) throw new Error("snapshot is not a data address");
  const comma = dataUrl.indexOf(",");
  if (comma < 0) throw new Error("snapshot data address has no comma");
  const header = dataUrl.slice(0, comma);
  const body = dataUrl.slice(comma + 1);
  return header.endsWith(";base64") ? utf8FromBase64(body) : decodeURIComponent(body);
}

// Standard Base64 of the text's UTF-8 bytes, as the application expects.
export function base64OfUtf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  // Bounded slices keep String.fromCharCode within the argument limit.
  const SLICE = 0x8000;
  for (let i = 0; i < bytes.length; i += SLICE) binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  return btoa(binary);
}

const CSS_URL = /url\(\s*(["']?)([^"')]+)\1\s*\)/g;

// A stylesheet rule with every url() that is not yet a data address replaced
// by the data address of the file it names, resolved against the sheet's own
// address as the browser resolves it.
export async function inlineCssUrls(
  cssText: string,
  base: string,
  dataUrlOf: (absoluteUrl: string) => Promise<string>,
): Promise<string> {
  const found = [...cssText.matchAll(CSS_URL)];
  let text = cssText;
  for (const [whole, , target] of found) {
    if (target.startsWith("data:")) continue;
    const dataUrl = await dataUrlOf(new URL(target, base).href);
    text = text.replace(whole, `url("${dataUrl}")`);
  }
  return text;
}

// The family names of a CSS font-family list, without their quotes.
export function fontFamilies(list: string): string[] {
  return list
    .split(",")
    .map((name) => name.trim().replace(/^["']|["']$/g, ""))
    .filter((name) => name !== "");
}
