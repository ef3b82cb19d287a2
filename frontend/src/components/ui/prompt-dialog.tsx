import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Button } from "./button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "./dialog";
import { Input } from "./input";
import "./prompt-dialog.css";

type Pending =
  | { kind: "prompt"; message: string; defaultValue: string; resolve: (answer: string | null) => void }
  | { kind: "alert"; message: string; resolve: () => void };

export interface PageDialogs {
  // Asks for a line of text; resolves to null when the user cancels.
  prompt: (message: string, defaultValue?: string) => Promise<string | null>;
  // Shows a message until the user acknowledges it.
  alert: (message: string) => Promise<void>;
  // The dialog itself, to be rendered by the component that asks.
  element: ReactNode;
}

// In-page stand-ins for the browser's prompt and alert, with the same
// outcomes: some web views show no native prompt at all.
export function usePageDialogs(): PageDialogs {
  const [pending, setPending] = useState<Pending | null>(null);
  const pendingRef = useRef<Pending | null>(null);

  const settle = useCallback((answer: string | null) => {
    const current = pendingRef.current;
    if (!current) return;
    pendingRef.current = null;
    setPending(null);
    if (current.kind === "prompt") current.resolve(answer);
    else current.resolve();
  }, []);

  const open = useCallback(
    (next: Pending) => {
      settle(null);
      pendingRef.current = next;
      setPending(next);
    },
    [settle],
  );

  const prompt = useCallback(
    (message: string, defaultValue = "") =>
      new Promise<string | null>((resolve) => open({ kind: "prompt", message, defaultValue, resolve })),
    [open],
  );
  const alert = useCallback(
    (message: string) => new Promise<void>((resolve) => open({ kind: "alert", message, resolve })),
    [open],
  );

  useEffect(() => () => settle(null), [settle]);

  const element = (
    <Dialog open={pending !== null} onOpenChange={(isOpen) => !isOpen && settle(null)}>
      {pending && (
        <DialogContent maxWidth="24rem" aria-describedby={undefined} className="tv-prompt">
          {pending.kind === "prompt" ? (
            <PromptForm message={pending.message} defaultValue={pending.defaultValue} onAnswer={settle} />
          ) : (
            <>
              <DialogHeader>
                <DialogTitle>{pending.message}</DialogTitle>
              </DialogHeader>
              <DialogFooter>
                <Button onClick={() => settle(null)} autoFocus>
                  确定
                </Button>
              </DialogFooter>
            </>
          )}
        </DialogContent>
      )}
    </Dialog>
  );

  return { prompt, alert, element };
}

function PromptForm({
  message,
  defaultValue,
  onAnswer,
}: {
  message: string;
  defaultValue: string;
  onAnswer: (answer: string | null) => void;
}) {
  const [text, setText] = useState(defaultValue);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onAnswer(text);
  };
  return (
    <form onSubmit={submit}>
      <DialogHeader>
        <DialogTitle>{message}</DialogTitle>
      </DialogHeader>
      <Input aria-label={message} value={text} onChange={(e) => setText(e.target.value)} autoFocus />
      <DialogFooter>
        <Button variant="secondary" onClick={() => onAnswer(null)}>
          取消
        </Button>
        <Button type="submit">确定</Button>
      </DialogFooter>
    </form>
  );
}
