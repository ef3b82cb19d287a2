import { afterEach, describe, expect, it, vi } from "vitest";
import { ROOT_MISSING_TEXT, installGlobalErrorLogging, startPage } from "./startup";

function page(withRoot: boolean) {
  const doc = document.implementation.createHTMLDocument("TorvaneTool");
  if (withRoot) doc.body.innerHTML = '<div id="root"></div>';
  return doc;
}

function fatalText(doc: Document) {
  const pre = doc.body.querySelector("pre");
  return { pre, text: pre?.textContent, only: doc.body.childElementCount === 1 };
}

describe("start-up", () => {
  afterEach(() => vi.restoreAllMocks());

  it("renders into the root element", () => {
    const doc = page(true);
    const render = vi.fn();
    expect(startPage(doc, render)).toBe(true);
    expect(render).toHaveBeenCalledWith(doc.getElementById("root"));
  });

  it("replaces the page with red text when there is no root", () => {
    const doc = page(false);
    const render = vi.fn();
    expect(startPage(doc, render)).toBe(false);
    expect(render).not.toHaveBeenCalled();
    const { pre, text, only } = fatalText(doc);
    expect(text).toBe(ROOT_MISSING_TEXT);
    expect(only).toBe(true);
    expect(pre!.style.color).toBe("red");
    expect(pre!.style.padding).toBe("20px");
  });

  it("shows and logs an error thrown while starting", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const doc = page(true);
    const failure = new Error("boom");
    expect(
      startPage(doc, () => {
        throw failure;
      }),
    ).toBe(false);
    const { text, only } = fatalText(doc);
    expect(text).toBe(`Init error: boom\n${failure.stack}`);
    expect(only).toBe(true);
    expect(error).toHaveBeenCalledWith("Init error:", failure);
  });

  it("logs uncaught errors and unhandled rejections without showing them", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const target = new EventTarget() as unknown as Window;
    installGlobalErrorLogging(target);
    target.dispatchEvent(new ErrorEvent("error", { message: "bad", filename: "/assets/index.js", lineno: 7 }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "nope";
    target.dispatchEvent(rejection);
    expect(error).toHaveBeenCalledWith("[Global Error]", "bad", "/assets/index.js", 7);
    expect(error).toHaveBeenCalledWith("[Unhandled Rejection]", "nope");
  });
});
