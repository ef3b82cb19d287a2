// Offers a file the page made to the user when no native save dialog is at
// hand (browser mode, a plain browser): through the browser's save picker
// when it has one, otherwise as a download. The desktop window turns the
// download into its own save dialog.

import { download } from "./textFile";

// "saved" and "downloaded" differ in what the user is told.
export type SaveOutcome = "saved" | "downloaded" | "cancelled";

export interface FileKind {
  // How the picker names the type ("SVG Image"), its MIME type and extension.
  description: string;
  mime: string;
  extension: string;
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

const errorName = (error: unknown) => (error instanceof DOMException || error instanceof Error ? error.name : "");

export async function saveInBrowser(name: string, text: string, kind: FileKind): Promise<SaveOutcome> {
  const blob = new Blob([text], { type: kind.mime });
  const picker = (window as unknown as { showSaveFilePicker?: SaveFilePicker }).showSaveFilePicker;
  if (typeof picker === "function") {
    try {
      const handle = await picker.call(window, {
        suggestedName: name,
        types: [{ description: kind.description, accept: { [kind.mime]: [kind.extension] } }],
      });
      const file = await handle.createWritable();
      await file.write(blob);
      await file.close();
      return "saved";
    } catch (error) {
      if (errorName(error) === "AbortError") return "cancelled";
      // The picker opens only in answer to a click; a long preparation can
      // use that up, and the download still works without it.
      if (errorName(error) !== "SecurityError" && errorName(error) !== "NotAllowedError") throw error;
    }
  }
  download(name, blob);
  return "downloaded";
}
