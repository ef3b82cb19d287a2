import { callBackend, getShellKind } from "../../bridge";

export const WORKING_DIRECTORY_PROMPT = "请输入工作目录路径:";

// Asks the user for a working directory: through the desktop's folder
// chooser, or, in browser mode where the program has no window to open one
// from, by asking for the path in the page. Resolves to null when the user
// cancels or gives nothing.
export async function chooseWorkingDirectory(
  current: string,
  askInPage: (message: string, defaultValue: string) => Promise<string | null>,
): Promise<string | null> {
  if (getShellKind() === "browser") {
    const answer = await askInPage(WORKING_DIRECTORY_PROMPT, current);
    const path = answer?.trim() ?? "";
    return path === "" ? null : path;
  }
  try {
    const chosen = await callBackend<string>("SelectDirectory");
    return chosen ? chosen : null;
  } catch (error) {
    console.error("Failed to select directory:", error);
    return null;
  }
}
