// Stand-in for react-style-singleton (used by Radix's scroll lock), with the
// same exports. The original writes its rules into a <style> element, which
// "style-src 'self'" refuses; a constructed stylesheet adopted by the
// document is not an inline style and is applied under that policy.
import { useEffect } from "react";

interface StyleSheetHandle {
  add(css: string): void;
  remove(): void;
}

function canAdoptStyleSheets(): boolean {
  return (
    typeof document !== "undefined" &&
    typeof CSSStyleSheet !== "undefined" &&
    "replaceSync" in CSSStyleSheet.prototype &&
    Array.isArray(document.adoptedStyleSheets)
  );
}

export function stylesheetSingleton(): StyleSheetHandle {
  let counter = 0;
  let sheet: CSSStyleSheet | null = null;
  return {
    add(css: string) {
      if (counter === 0 && canAdoptStyleSheets()) {
        const created = new CSSStyleSheet();
        created.replaceSync(css);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, created];
        sheet = created;
      }
      counter++;
    },
    remove() {
      counter--;
      if (counter === 0 && sheet) {
        const gone = sheet;
        document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== gone);
        sheet = null;
      }
    },
  };
}

export function styleHookSingleton(): (styles: string, isDynamic?: boolean) => void {
  const sheet = stylesheetSingleton();
  return (styles: string, isDynamic?: boolean) => {
    useEffect(() => {
      sheet.add(styles);
      return () => sheet.remove();
      // Mirrors the original: the rules are re-applied only for dynamic styles.
    }, [styles && isDynamic]);
  };
}

export function styleSingleton(): (props: { styles: string; dynamic?: boolean }) => null {
  const useStyle = styleHookSingleton();
  return function Sheet({ styles, dynamic }) {
    useStyle(styles, dynamic);
    return null;
  };
}
