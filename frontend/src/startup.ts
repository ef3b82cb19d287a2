// Start-up outside React: finding the mount point, reporting a page that
// cannot start, and logging what escapes everything else.

export const ROOT_MISSING_TEXT = "Error: #root element not found";

// Replaces the whole page with red preformatted text. Styles go through
// element.style, which the page's content policy allows.
export function showFatalText(doc: Document, text: string): void {
  const pre = doc.createElement("pre");
  pre.textContent = text;
  pre.style.color = "red";
  pre.style.padding = "20px";
  pre.style.margin = "0";
  pre.style.whiteSpace = "pre-wrap";
  doc.body.replaceChildren(pre);
}

export function initErrorText(error: unknown): string {
  if (error instanceof Error) return `Init error: ${error.message}\n${error.stack ?? ""}`;
  return `Init error: ${String(error)}\n`;
}

// Runs render on the element with the id "root", or explains why not.
export function startPage(doc: Document, render: (root: HTMLElement) => void): boolean {
  const root = doc.getElementById("root");
  if (!root) {
    showFatalText(doc, ROOT_MISSING_TEXT);
    return false;
  }
  try {
    render(root);
    return true;
  } catch (error) {
    console.error("Init error:", error);
    showFatalText(doc, initErrorText(error));
    return false;
  }
}

// Errors that nothing caught go to the console only; the user is not shown them.
export function installGlobalErrorLogging(win: Window): void {
  win.addEventListener("error", (event: ErrorEvent) => {
    console.error("[Global Error]", event.message, event.filename, event.lineno);
  });
  win.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    console.error("[Unhandled Rejection]", event.reason);
  });
}
