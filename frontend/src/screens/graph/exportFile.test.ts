import { describe, expect, it } from "vitest";
import {
  base64OfUtf8,
  exportFileName,
  fontFamilies,
  inlineCssUrls,
  svgTextOfDataUrl,
  withXmlDeclaration,
} from "./exportFile";

describe("export file name", () => {
  it.each([
    ["2025-03-07T09:05:30Z", "decision-graph-2025-03-07-09-05-30.svg"],
    // The same instant written in a zone east of UTC, late in the local day.
    ["2025-03-08T01:05:30+16:00", "decision-graph-2025-03-07-09-05-30.svg"],
    ["2024-12-31T23:59:59.999-01:00", "decision-graph-2025-01-01-00-59-59.svg"],
  ])("names an export at %s by the UTC clock", (instant, name) => {
    expect(exportFileName(new Date(instant))).toBe(name);
  });
});

describe("export text", () => {
  it("puts the XML declaration first unless the text has one", () => {
    expect(withXmlDeclaration("<svg/>")).toBe('<?xml version="1.0" encoding="UTF-8"?>\n<svg/>');
    expect(withXmlDeclaration('<?xml version="1.0"?><svg/>')).toBe('<?xml version="1.0"?><svg/>');
  });

  it("reads the SVG text from a snapshot's data address", () => {
    const svg = '<svg width="10"><text>决策 & more</text></svg>';
    expect(svgTextOfDataUrl(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`)).toBe(svg);
    expect(svgTextOfDataUrl(`data:image/svg+xml;base64,${base64OfUtf8(svg)}`)).toBe(svg);
  });

  it.each([[""], ["image/svg+xml,<svg/>"], ["data:image/svg+xml;charset=utf-8"], [undefined]])(
    "refuses a snapshot that is not a data address with a comma: %s",
    (snapshot) => {
      expect(() => svgTextOfDataUrl(snapshot)).toThrow();
    },
  );

  it("encodes the text's UTF-8 bytes as standard Base64", () => {
    expect(base64OfUtf8("决策图")).toBe("5Yaz562W5Zu+");
    expect(atob(base64OfUtf8("x".repeat(100000)))).toHaveLength(100000);
  });
});

describe("embedded fonts", () => {
  it("inlines every file a rule names, resolved against its sheet, and keeps data addresses", async () => {
    const fetched: string[] = [];
    const rule =
      '@font-face { font-family: Geist; src: url("../assets/Geist-Regular.woff2") format("woff2"), ' +
      "url(/fonts/b.woff), url('data:font/woff2;base64,AA=='); }";
    const text = await inlineCssUrls(rule, "http://127.0.0.1:8000/assets/style.css", async (url) => {
      fetched.push(url);
      return `data:font/woff2;base64,${fetched.length}`;
    });
    expect(fetched).toEqual(["http://127.0.0.1:8000/assets/Geist-Regular.woff2", "http://127.0.0.1:8000/fonts/b.woff"]);
    expect(text).toBe(
      '@font-face { font-family: Geist; src: url("data:font/woff2;base64,1") format("woff2"), ' +
        "url(\"data:font/woff2;base64,2\"), url('data:font/woff2;base64,AA=='); }",
    );
  });

  it("reads the names of a font-family list", () => {
    expect(fontFamilies('"Geist Mono", "JetBrains Mono", Menlo, monospace')).toEqual([
      "Geist Mono",
      "JetBrains Mono",
      "Menlo",
      "monospace",
    ]);
    expect(fontFamilies("")).toEqual([]);
  });
});
