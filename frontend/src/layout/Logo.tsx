import { cx } from "../lib/cx";

export function Logo({ size = "small" }: { size?: "small" | "large" }) {
  return (
    <div className={cx("logo", `logo--${size}`)} aria-hidden>
      ZELQ
    </div>
  );
}
