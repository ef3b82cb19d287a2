import * as D from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./dialog.css";

export const Dialog = D.Root;
export const DialogTrigger = D.Trigger;
export const DialogClose = D.Close;

export interface DialogContentProps extends ComponentProps<typeof D.Content> {
  // Screens narrow the box (28rem, 24rem); it is 32rem at most otherwise.
  maxWidth?: string;
  showClose?: boolean;
}

export function DialogContent({
  className,
  children,
  maxWidth,
  showClose = true,
  style,
  ...props
}: DialogContentProps) {
  return (
    <D.Portal>
      <D.Overlay className="tv-dialog-overlay" />
      <D.Content className={cx("tv-dialog", className)} style={maxWidth ? { maxWidth, ...style } : style} {...props}>
        {children}
        {showClose && (
          <D.Close className="tv-dialog__close" aria-label="关闭">
            <X />
          </D.Close>
        )}
      </D.Content>
    </D.Portal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<"div">) {
  return <div className={cx("tv-dialog__header", className)} {...props} />;
}

export function DialogFooter({ className, ...props }: ComponentProps<"div">) {
  return <div className={cx("tv-dialog__footer", className)} {...props} />;
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof D.Title>) {
  return <D.Title className={cx("tv-dialog__title", className)} {...props} />;
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof D.Description>) {
  return <D.Description className={cx("tv-dialog__description", className)} {...props} />;
}
