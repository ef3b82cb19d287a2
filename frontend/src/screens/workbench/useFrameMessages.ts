import { useEffect, useState } from "react";
import { useWorkbenchStore, type MessageEntry } from "../../stores/workbench";

const nextFrame = (fn: () => void): (() => void) => {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 16);
  return () => clearTimeout(id);
};

// The message log as the screen draws it: the store's log, taken at most once
// a frame. A busy connection delivers replies far faster than anyone reads
// them, and drawing each one by itself would keep the page from responding.
export function useFrameMessages(): readonly MessageEntry[] {
  const [messages, setMessages] = useState(() => useWorkbenchStore.getState().messages);
  useEffect(() => {
    let cancel: (() => void) | null = null;
    const flush = () => {
      cancel = null;
      setMessages(useWorkbenchStore.getState().messages);
    };
    const unsubscribe = useWorkbenchStore.subscribe((state, previous) => {
      if (state.messages !== previous.messages && !cancel) cancel = nextFrame(flush);
    });
    // Whatever changed between the first drawing and the subscription.
    flush();
    return () => {
      unsubscribe();
      cancel?.();
    };
  }, []);
  return messages;
}
