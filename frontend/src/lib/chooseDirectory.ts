import { callBackend, getShellKind } from "../bridge";

export const DIRECTORY_PROMPT = "请输入工作目录路径:";

// Asks for a line of text in the page; null when the user cancels. The
// prompt of usePageDialogs fits.
export type AskInPage = (message: string, defaultValue?: string) => Promise<string | null>;

// Asks the user for a directory: through the desktop's folder chooser, or,
// in browser mode, where the program has no window to open one from, by
// asking for the path in the page (starting from `current`). Resolves to
// null when the user cancels or gives nothing; a chooser that fails rejects
// with the application's error, for the caller to report.
export async function chooseDirectory(askInPage: AskInPage, current = ""): Promise<string | null> {
  if (getShellKind() === "browser") {
    const answer = await askInPage(DIRECTORY_PROMPT, current);
    const path = answer?.trim() ?? "";
    return path === "" ? null : path;
  }
  const chosen = await callBackend<string>("SelectDirectory");
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}
