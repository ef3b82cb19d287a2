import * as C from "@radix-ui/react-checkbox";
import { Check } from "lucide-react";
import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./checkbox.css";

export function Checkbox({ className, ...props }: ComponentProps<typeof C.Root>) {
  return (
    <C.Root className={cx("tv-checkbox", className)} {...props}>
      <C.Indicator className="tv-checkbox__indicator">
        <Check strokeWidth={3} />
      </C.Indicator>
    </C.Root>
  );
}
