// Exports the canvas as an SVG image: a snapshot of the graph layer inside a
// foreignObject, then the save. The desktop shell saves through the
// application's own dialog; browser mode and a plain browser have no native
// dialog, so the page offers the file through the browser's save picker or a
// download.
import { toSvg } from "html-to-image";
import { callBackend, getShellKind } from "../../bridge";
import { base64OfUtf8, fontFamilies, inlineCssUrls, svgTextOfDataUrl, withXmlDeclaration } from "./exportFile";

export const EXPORT_BACKGROUND = "#F7F5F1";

// "saved" and "downloaded" differ in what the user is told.
export type SaveOutcome = "saved" | "downloaded" | "cancelled";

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

// The layer as the canvas shows it now, at the canvas's size: its pan and
// zoom stay, every element's computed style is written inline and the page's
// fonts are embedded, so the file looks the same anywhere.
export async function snapshotSvg(layer: HTMLElement, width: number, height: number): Promise<string> {
  const dataUrl = await toSvg(layer, {
    width,
    height,
    backgroundColor: EXPORT_BACKGROUND,
    style: { width: `${width}px`, height: `${height}px` },
    fontEmbedCSS: await embeddedFontCss(layer),
  });
  return withXmlDeclaration(svgTextOfDataUrl(dataUrl));
}

interface SaveFilePickerOptions {
  suggestedName?: string;
  types?: { description: string; accept: Record<string, string[]> }[];
}

interface WritableFile {
  write(data: Blob): Promise<void>;
  close(): Promise<void>;
}

type SaveFilePicker = (options: SaveFilePickerOptions) => Promise<{ createWritable(): Promise<WritableFile> }>;

const DOWNLOAD_URL_LIFETIME_MS = 1000;

function download(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

const errorName = (error: unknown) => (error instanceof DOMException || error instanceof Error ? error.name : "");

async function saveInBrowser(name: string, svg: string): Promise<SaveOutcome> {
  const blob = new Blob([svg], { type: "image/svg+xml" });
  const picker = (window as unknown as { showSaveFilePicker?: SaveFilePicker }).showSaveFilePicker;
  if (typeof picker === "function") {
    try {
      const handle = await picker.call(window, {
        suggestedName: name,
        types: [{ description: "SVG Image", accept: { "image/svg+xml": [".svg"] } }],
      });
      const file = await handle.createWritable();
      await file.write(blob);
      await file.close();
      return "saved";
    } catch (error) {
      if (errorName(error) === "AbortError") return "cancelled";
      // The picker opens only in answer to a click; a long snapshot can use
      // that up, and the download still works without it.
      if (errorName(error) !== "SecurityError" && errorName(error) !== "NotAllowedError") throw error;
    }
  }
  download(name, blob);
  return "downloaded";
}

export async function saveSvg(name: string, svg: string): Promise<SaveOutcome> {
  if (getShellKind() === "desktop") {
    const path = await callBackend<string>("SaveDecisionGraphSvg", [name, base64OfUtf8(svg)], {
      fallback: "",
      silent: true,
    });
    // An empty answer is a cancelled dialog.
    return path ? "saved" : "cancelled";
  }
  return saveInBrowser(name, svg);
}
