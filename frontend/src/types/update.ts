// A release offer as the application reports it.
export interface UpdateInfo {
  available: boolean;
  version: string;
  currentVersion: string;
  releaseDate: string;
  notes: string;
  // Sent by the application; the page does not read it.
  hasAssetForCurrentPlatform?: boolean;
}

// The application's last report on a check or an installation.
export type UpdateProgressStatus =
  "idle" | "checking" | "available" | "not_available" | "downloading" | "installing" | "ready" | "error" | "cancelled";

export interface UpdateProgress {
  status: UpdateProgressStatus;
  // The announced size of the download in bytes, -1 when the server
  // announced none; 0 outside the download.
  total: number;
  // Bytes received so far; 0 outside the download.
  downloaded: number;
  message: string;
}
