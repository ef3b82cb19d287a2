// Files the page writes and reads itself. Writing is a download: browser mode
// saves it where the browser saves downloads, and the desktop window asks
// where with its save dialog. Reading goes through a file input the
// component renders, which opens the system's file chooser.

// Characters that no file system takes in a name, and control characters.
const UNSAFE_IN_FILE_NAME = /[\\/:*?"<>|\u0000-\u001f]/g;

export function safeFileName(name: string, fallback = "export"): string {
  const cleaned = name.replace(UNSAFE_IN_FILE_NAME, "_").trim();
  return cleaned === "" ? fallback : cleaned;
}

const DOWNLOAD_URL_LIFETIME_MS = 1000;

// Kept apart from the save picker (saveFile.ts), which only screens loaded
// later use, so that the first chunk carries none of it.
export function download(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy well before the address is released.
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

export function downloadTextFile(name: string, text: string, type = "text/plain;charset=utf-8"): void {
  download(name, new Blob([text], { type }));
}

// The text of the file chosen in a file input, which is then cleared so that
// choosing the same file again is noticed too. Null when none was chosen.
export async function takeChosenText(input: HTMLInputElement): Promise<{ name: string; text: string } | null> {
  const file = input.files?.[0];
  input.value = "";
  if (!file) return null;
  return { name: file.name, text: await readText(file) };
}

function readText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("读取文件失败"));
    reader.readAsText(file);
  });
}
