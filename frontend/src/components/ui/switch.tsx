import * as S from "@radix-ui/react-switch";
import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./switch.css";

export function Switch({ className, ...props }: ComponentProps<typeof S.Root>) {
  return (
    <S.Root className={cx("tv-switch", className)} {...props}>
      <S.Thumb className="tv-switch__thumb" />
    </S.Root>
  );
}
