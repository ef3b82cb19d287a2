// The update dialog's states and how the check, the offer, the installation
// and its progress reports move between them. Pure: the dialog's hook does
// the calls and feeds their answers in as events.
import type { UpdateInfo, UpdateProgress } from "../../types/update";

export type UpdatePhase =
  "idle" | "checking" | "available" | "not_available" | "downloading" | "installing" | "ready" | "error" | "cancelled";

// What the application reports, in the progress record and as the
// installation call's rejection, for a download the user cancelled.
export const UPDATE_CANCELLED = "已取消";

export interface DownloadProgress {
  total: number;
  downloaded: number;
}

export interface UpdateDialogState {
  phase: UpdatePhase;
  // The release on offer; kept from a check that found one, or from an offer.
  info: UpdateInfo | null;
  progress: DownloadProgress;
  error: string;
  currentVersion: string;
}

export type UpdateEvent =
  | { type: "checkStarted" }
  | { type: "checkAnswered"; currentVersion: string; info: UpdateInfo | null }
  | { type: "offered"; info: UpdateInfo }
  | { type: "installStarted" }
  | { type: "progressReported"; progress: UpdateProgress }
  | { type: "installFinished" }
  | { type: "cancelled" }
  | { type: "failed"; error: string }
  | { type: "closed" };

export const initialUpdateDialogState: UpdateDialogState = {
  phase: "idle",
  info: null,
  progress: { total: 0, downloaded: 0 },
  error: "",
  currentVersion: "",
};

export const UPDATE_DIALOG_TITLES: Record<UpdatePhase, string> = {
  idle: "软件更新",
  checking: "检查更新",
  available: "发现新版本",
  not_available: "已是最新版本",
  downloading: "下载更新",
  installing: "安装更新",
  ready: "更新完成",
  error: "更新失败",
  cancelled: "更新已取消",
};

// While the application checks, downloads or installs, the dialog stays: a
// user who closed it would lose sight of an installation still replacing
// the program.
const BUSY: ReadonlySet<UpdatePhase> = new Set(["checking", "downloading", "installing"]);

export function isBusy(phase: UpdatePhase): boolean {
  return BUSY.has(phase);
}

export function canClose(phase: UpdatePhase): boolean {
  return !isBusy(phase);
}

const installing = (phase: UpdatePhase) => phase === "downloading" || phase === "installing";

// Whether the progress polling goes on after this report: the application's
// own "ready", "error" or "cancelled" ends the installation.
export function keepPolling(progress: UpdateProgress | null | undefined): boolean {
  return !!progress && progress.status !== "ready" && progress.status !== "error" && progress.status !== "cancelled";
}

export function updateDialogReducer(state: UpdateDialogState, event: UpdateEvent): UpdateDialogState {
  switch (event.type) {
    case "checkStarted":
      return { ...initialUpdateDialogState, phase: "checking", currentVersion: state.currentVersion };
    case "checkAnswered":
      return event.info?.available === true
        ? { ...state, phase: "available", info: event.info, currentVersion: event.currentVersion, error: "" }
        : { ...state, phase: "not_available", info: null, currentVersion: event.currentVersion, error: "" };
    case "offered":
      return {
        ...initialUpdateDialogState,
        phase: "available",
        info: event.info,
        currentVersion: event.info.currentVersion,
      };
    case "installStarted":
      return { ...state, phase: "downloading", progress: { total: 0, downloaded: 0 }, error: "" };
    case "progressReported": {
      // A report that arrives after the installation call has answered is
      // older than that answer, which has the last word.
      if (!installing(state.phase)) return state;
      const { status, total, downloaded, message } = event.progress;
      const progress = { total, downloaded };
      if (status === "error") return { ...state, phase: "error", progress, error: message };
      if (status === "cancelled") return { ...state, phase: "cancelled", progress };
      if (status === "installing") return { ...state, phase: "installing", progress };
      return { ...state, progress };
    }
    case "installFinished":
      return installing(state.phase) ? { ...state, phase: "ready" } : state;
    case "cancelled":
      return installing(state.phase) ? { ...state, phase: "cancelled" } : state;
    case "failed":
      // The installation fails twice over, in a progress report and in the
      // call's rejection, in either order: the first word stays.
      return state.phase === "error" || state.phase === "cancelled"
        ? state
        : { ...state, phase: "error", error: event.error };
    case "closed":
      return canClose(state.phase) ? initialUpdateDialogState : state;
  }
}
