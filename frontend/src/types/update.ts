// A release offer as the application reports it.
export interface UpdateInfo {
  available: boolean;
  version: string;
  currentVersion: string;
  releaseDate: string;
  notes: string;
}
