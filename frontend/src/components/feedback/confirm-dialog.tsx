import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../ui/dialog";

export interface ConfirmOptions {
  title: string;
  description?: string;
  confirmText?: string;
  cancelText?: string;
  variant?: "default" | "destructive";
}

export type ConfirmFn = (options: ConfirmOptions) => Promise<boolean>;

const ConfirmContext = createContext<ConfirmFn | null>(null);

interface Pending {
  options: ConfirmOptions;
  resolve: (answer: boolean) => void;
}

export function ConfirmDialogProvider({ children }: { children: ReactNode }) {
  const [pending, setPending] = useState<Pending | null>(null);
  const pendingRef = useRef<Pending | null>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  // Every promise settles exactly once: the first answer wins and clears it.
  const settle = useCallback((answer: boolean) => {
    const current = pendingRef.current;
    if (!current) return;
    pendingRef.current = null;
    setPending(null);
    current.resolve(answer);
  }, []);

  const confirm = useCallback<ConfirmFn>(
    (options) =>
      new Promise<boolean>((resolve) => {
        // A new question withdraws the one still open.
        settle(false);
        const next = { options, resolve };
        pendingRef.current = next;
        setPending(next);
      }),
    [settle],
  );

  useEffect(() => () => settle(false), [settle]);

  const options = pending?.options;
  const destructive = options?.variant === "destructive";

  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      <Dialog open={pending !== null} onOpenChange={(open) => !open && settle(false)}>
        {options && (
          <DialogContent
            maxWidth="28rem"
            {...(options.description ? {} : { "aria-describedby": undefined })}
            onOpenAutoFocus={(e) => {
              // Enter answers yes to an ordinary question; a destructive one
              // starts on the safe answer.
              e.preventDefault();
              (destructive ? cancelRef : confirmRef).current?.focus();
            }}
          >
            <DialogHeader>
              <DialogTitle>{options.title}</DialogTitle>
              {options.description && <DialogDescription>{options.description}</DialogDescription>}
            </DialogHeader>
            <DialogFooter>
              <Button ref={cancelRef} variant="secondary" onClick={() => settle(false)}>
                {options.cancelText ?? "取消"}
              </Button>
              <Button ref={confirmRef} variant={destructive ? "destructive" : "default"} onClick={() => settle(true)}>
                {options.confirmText ?? "确定"}
              </Button>
            </DialogFooter>
          </DialogContent>
        )}
      </Dialog>
    </ConfirmContext.Provider>
  );
}

export function useConfirm(): ConfirmFn {
  const confirm = useContext(ConfirmContext);
  if (!confirm) throw new Error("useConfirm must be used inside ConfirmDialogProvider");
  return confirm;
}
