import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { saveSvg } from "./exportSvg";

const NAME = "decision-graph-2025-03-07-09-05-30.svg";
const SVG = '<?xml version="1.0" encoding="UTF-8"?>\n<svg><text>决策</text></svg>';

type Picker = (
  options: unknown,
) => Promise<{ createWritable(): Promise<{ write(b: Blob): Promise<void>; close(): Promise<void> }> }>;

function installPicker(picker: Picker | undefined) {
  if (picker) Object.assign(window, { showSaveFilePicker: picker });
  else delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
}

// A picker that hands back a file which records what was written into it.
function recordingPicker() {
  const written: Blob[] = [];
  const closed = vi.fn(async () => {});
  const picker = vi.fn(async () => ({
    createWritable: async () => ({ write: async (b: Blob) => void written.push(b), close: closed }),
  }));
  return { picker, written, closed };
}

// Downloads go through an object address on a link; record both.
function watchDownloads() {
  const clicks: { href: string; download: string }[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicks.push({ href: this.href, download: this.download });
  });
  const create = vi.fn(() => "blob:test-address");
  const revoke = vi.fn();
  Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
  return { clicks, create, revoke };
}

const textOf = (blob: Blob) =>
  new Promise<string>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });

beforeEach(() => {
  // Only the release of a download's address is timed.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  vi.useRealTimers();
  installPicker(undefined);
});

describe("export in the desktop shell", () => {
  it("hands the name and the UTF-8 text in Base64 to the application's save dialog", async () => {
    const save = vi.fn(async () => "/home/u/graph.svg");
    installFakeBridge({ SaveDecisionGraphSvg: save }, "desktop");
    expect(await saveSvg(NAME, SVG)).toBe("saved");
    const [name, base64] = save.mock.calls[0] as unknown as [string, string];
    expect(name).toBe(NAME);
    expect(new TextDecoder().decode(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)))).toBe(SVG);
  });

  it("ends quietly when the user cancels the dialog", async () => {
    installFakeBridge({ SaveDecisionGraphSvg: async () => "" }, "desktop");
    expect(await saveSvg(NAME, SVG)).toBe("cancelled");
  });

  it("passes a failure of the application on", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge({ SaveDecisionGraphSvg: () => Promise.reject("permission denied") }, "desktop");
    await expect(saveSvg(NAME, SVG)).rejects.toBe("permission denied");
  });
});

describe("export in a browser", () => {
  it("never asks the application in browser mode, which has no save dialog", async () => {
    const save = vi.fn(async () => "");
    installFakeBridge({ SaveDecisionGraphSvg: save }, "browser");
    const { picker, written, closed } = recordingPicker();
    installPicker(picker);
    expect(await saveSvg(NAME, SVG)).toBe("saved");
    expect(save).not.toHaveBeenCalled();
    expect(picker).toHaveBeenCalledWith({
      suggestedName: NAME,
      types: [{ description: "SVG Image", accept: { "image/svg+xml": [".svg"] } }],
    });
    expect(await textOf(written[0])).toBe(SVG);
    expect(written[0].type).toBe("image/svg+xml");
    expect(closed).toHaveBeenCalled();
  });

  it("ends quietly when the picker is cancelled", async () => {
    const downloads = watchDownloads();
    installPicker(() => Promise.reject(new DOMException("The user aborted a request.", "AbortError")));
    expect(await saveSvg(NAME, SVG)).toBe("cancelled");
    expect(downloads.clicks).toEqual([]);
  });

  it("passes any other picker failure on", async () => {
    installPicker(() => Promise.reject(new DOMException("disk full", "QuotaExceededError")));
    await expect(saveSvg(NAME, SVG)).rejects.toThrow("disk full");
  });

  it.each([
    ["without a save picker", undefined],
    [
      "when the picker may no longer open",
      () => Promise.reject(new DOMException("Must be handling a user gesture", "SecurityError")),
    ],
  ])("downloads the file under its name %s, releasing the address a second later", async (_, picker) => {
    const downloads = watchDownloads();
    installPicker(picker as Picker | undefined);
    expect(await saveSvg(NAME, SVG)).toBe("downloaded");
    expect(downloads.clicks).toEqual([{ href: "blob:test-address", download: NAME }]);
    expect(document.querySelector("a[download]")).toBeNull();
    vi.advanceTimersByTime(999);
    expect(downloads.revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(downloads.revoke).toHaveBeenCalledWith("blob:test-address");
  });
});
