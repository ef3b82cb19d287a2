// Exports the canvas as an SVG image: a snapshot of the graph layer inside a
// foreignObject, then the save. The desktop shell saves through the
// application's own dialog; browser mode and a plain browser have no native
// dialog, so the page offers the file through the browser's save picker or a
// download.
import { toSvg } from "html-to-image";
import { callBackend, getShellKind } from "../../bridge";
import { saveInBrowser, type FileKind, type SaveOutcome } from "../../lib/saveFile";
import { base64OfUtf8, fontFamilies, inlineCssUrls, svgTextOfDataUrl, withXmlDeclaration } from "./exportFile";

export type { SaveOutcome };

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

async function fetchDataUrl(url: string): Promise<string> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`font ${url}: ${response.status}`);
  return readAsDataUrl(await response.blob());
}

// The page's font faces for the families the layer uses, with their files
// inlined. The snapshot library can do this itself, but it resolves each
// address through a <base> element, which the page's "base-uri 'none'"
// refuses; the browser's own URL resolution needs no such element.
async function embeddedFontCss(layer: HTMLElement): Promise<string> {
  const used = new Set<string>();
  for (const element of [layer, ...Array.from(layer.querySelectorAll<HTMLElement>("*"))]) {
    for (const family of fontFamilies(getComputedStyle(element).fontFamily)) used.add(family);
  }
  const faces: { rule: CSSFontFaceRule; base: string }[] = [];
  for (const sheet of Array.from(document.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue; // a sheet from another origin cannot be read, and the page has none
    }
    for (const rule of Array.from(rules)) {
      if (rule instanceof CSSFontFaceRule) faces.push({ rule, base: sheet.href ?? document.baseURI });
    }
  }
  const inUse = faces.filter(({ rule }) =>
    fontFamilies(rule.style.getPropertyValue("font-family")).some((f) => used.has(f)),
  );
  const texts = await Promise.all(inUse.map(({ rule, base }) => inlineCssUrls(rule.cssText, base, fetchDataUrl)));
  return texts.join("\n");
}

// The layer as the canvas shows it now, at the canvas's size and on its
// background colour (a resolved colour: the file has no design tokens): its
// pan and zoom stay, every element's computed style is written inline and
// the page's fonts are embedded, so the file looks the same anywhere.
export async function snapshotSvg(
  layer: HTMLElement,
  width: number,
  height: number,
  backgroundColor: string,
): Promise<string> {
  const dataUrl = await toSvg(layer, {
    width,
    height,
    backgroundColor,
    style: { width: `${width}px`, height: `${height}px` },
    fontEmbedCSS: await embeddedFontCss(layer),
  });
  return withXmlDeclaration(svgTextOfDataUrl(dataUrl));
}

const SVG_FILE: FileKind = { description: "SVG Image", mime: "image/svg+xml", extension: ".svg" };

export async function saveSvg(name: string, svg: string): Promise<SaveOutcome> {
  if (getShellKind() === "desktop") {
    const path = await callBackend<string>("SaveDecisionGraphSvg", [name, base64OfUtf8(svg)], {
      fallback: "",
      silent: true,
    });
    // An empty answer is a cancelled dialog.
    return path ? "saved" : "cancelled";
  }
  return saveInBrowser(name, svg, SVG_FILE);
}
