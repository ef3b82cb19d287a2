import { cx } from "../../lib/cx";
import "./progress.css";

// The bar's share of the track in percent, kept within 0 to 100 whatever
// the value (an unknown or zero maximum draws an empty bar).
export function progressPercent(value: number, max = 100): number {
  if (!Number.isFinite(value) || !Number.isFinite(max) || max <= 0) return 0;
  return Math.min(100, Math.max(0, (value / max) * 100));
}

export interface ProgressProps {
  value: number;
  max?: number;
  className?: string;
}

export function Progress({ value, max = 100, className }: ProgressProps) {
  const percent = progressPercent(value, max);
  return (
    <div
      className={cx("tv-progress", className)}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
    >
      <div className="tv-progress__bar" style={{ width: `${percent}%` }} />
    </div>
  );
}
