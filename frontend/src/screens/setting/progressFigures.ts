// The figures shown while an update downloads, from the application's byte
// counts.
import type { DownloadProgress } from "./updateMachine";

const BYTES_PER_MB = 1024 * 1024;

export interface ProgressFigures {
  // Whole percent, 0 to 100.
  percent: number;
  downloadedMB: string;
  totalMB: string;
  // False when the server announced no size (a total of -1).
  sizeKnown: boolean;
}

export function megabytes(bytes: number): string {
  return (bytes / BYTES_PER_MB).toFixed(2);
}

export function progressFigures({ total, downloaded }: DownloadProgress): ProgressFigures {
  const sizeKnown = total >= 0;
  // Without a size there is no share to show; dividing by the -1 that
  // stands for an unknown size would give a negative percentage.
  const percent = total > 0 ? Math.min(100, Math.max(0, Math.floor((downloaded / total) * 100))) : 0;
  return { percent, downloadedMB: megabytes(downloaded), totalMB: megabytes(Math.max(total, 0)), sizeKnown };
}

// The line under the bar: received of total with the share, or, when the size
// is unknown, only what has arrived (in the application's own wording).
export function progressLine(figures: ProgressFigures): string {
  return figures.sizeKnown
    ? `${figures.downloadedMB} MB / ${figures.totalMB} MB (${figures.percent}%)`
    : `已下载 ${figures.downloadedMB} MB`;
}
