import { useCallback, useEffect, useReducer, useRef } from "react";
import { RUNTIME_NAME, callBackend, errorText, getApp } from "../../bridge";
import type { UpdateInfo, UpdateProgress } from "../../types/update";
import {
  UPDATE_CANCELLED,
  initialUpdateDialogState,
  keepPolling,
  updateDialogReducer,
  type UpdateDialogState,
} from "./updateMachine";

export const PROGRESS_POLL_INTERVAL_MS = 100;

export const RUNTIME_UNAVAILABLE = `${RUNTIME_NAME} runtime 不可用`;

export interface UpdateFlow {
  state: UpdateDialogState;
  check: () => void;
  offer: (info: UpdateInfo) => void;
  install: () => void;
  // Asks the application to end the download under way; the installation
  // call and the progress then report the cancel.
  cancel: () => void;
  reset: () => void;
}

// The update dialog's calls: the check, the installation with its progress
// polling, and the reset on closing. Every action starts a new run; answers
// of an earlier run (a check or an installation the dialog has since left)
// are dropped, and its polling ends.
export function useUpdateFlow(): UpdateFlow {
  const [state, dispatch] = useReducer(updateDialogReducer, initialUpdateDialogState);
  const run = useRef(0);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const info = useRef<UpdateInfo | null>(null);
  info.current = state.info;

  const stopPolling = () => {
    clearTimeout(pollTimer.current);
    pollTimer.current = undefined;
  };
  const beginRun = () => {
    stopPolling();
    return ++run.current;
  };

  const check = useCallback(() => {
    const id = beginRun();
    dispatch({ type: "checkStarted" });
    void (async () => {
      try {
        if (!getApp()) throw new Error(RUNTIME_UNAVAILABLE);
        const currentVersion = await callBackend<string>("GetAppVersion");
        const answer = await callBackend<UpdateInfo>("CheckForUpdates");
        if (id === run.current) dispatch({ type: "checkAnswered", currentVersion: currentVersion ?? "", info: answer });
      } catch (error) {
        if (id === run.current) dispatch({ type: "failed", error: errorText(error) });
      }
    })();
  }, []);

  const offer = useCallback((offered: UpdateInfo) => {
    beginRun();
    dispatch({ type: "offered", info: offered });
  }, []);

  const install = useCallback(() => {
    const id = beginRun();
    dispatch({ type: "installStarted" });
    const downloadAndInstall = getApp()?.DownloadAndInstallUpdate;
    if (typeof downloadAndInstall !== "function" || !info.current) {
      dispatch({ type: "failed", error: RUNTIME_UNAVAILABLE });
      return;
    }
    let settled = false;
    const live = () => id === run.current && !settled;

    // Called on the bound object itself rather than through the call
    // helper: the installation runs for as long as the download takes, and
    // the polling below reports on it meanwhile.
    downloadAndInstall().then(
      () => {
        if (!live()) return;
        settled = true;
        stopPolling();
        dispatch({ type: "installFinished" });
      },
      (error: unknown) => {
        if (!live()) return;
        settled = true;
        stopPolling();
        const text = errorText(error);
        dispatch(text === UPDATE_CANCELLED ? { type: "cancelled" } : { type: "failed", error: text });
      },
    );

    // One poll at a time, the next one an interval after the previous
    // answer, so that answers never arrive out of order.
    const poll = async () => {
      let progress: UpdateProgress | null;
      try {
        progress = await callBackend<UpdateProgress>("GetUpdateProgress");
      } catch {
        // The call helper has logged it; the installation call still decides
        // how the dialog ends.
        return;
      }
      if (!live()) return;
      if (progress) dispatch({ type: "progressReported", progress });
      if (keepPolling(progress)) pollTimer.current = setTimeout(poll, PROGRESS_POLL_INTERVAL_MS);
    };
    pollTimer.current = setTimeout(poll, PROGRESS_POLL_INTERVAL_MS);
  }, []);

  const cancel = useCallback(() => {
    // The call helper logs a failure; the installation call still decides
    // how the dialog ends.
    void callBackend("CancelUpdateDownload").catch(() => {});
  }, []);

  const reset = useCallback(() => {
    beginRun();
    dispatch({ type: "closed" });
  }, []);

  useEffect(
    () => () => {
      run.current++;
      clearTimeout(pollTimer.current);
    },
    [],
  );

  return { state, check, offer, install, cancel, reset };
}
