import { useEffect, useRef, useState } from "react";
import type { MessageEntry } from "../../stores/workbench";
import type { LogSearch } from "./logSearch";
import { deadlineIn, LogSelection } from "./logSelection";
import type { MessageFilter } from "./messageLog";

// How long one slice of looking through the log may take: short enough that
// the page keeps drawing frames while a search runs over a long log.
const SLICE_MS = 8;

// The entries the list shows. The drawing itself looks for one slice, which
// is all a search of a log of common size needs; whatever is left is looked
// at in slices of their own, each redrawing the list with what it found.
export function useLogSelection(
  messages: readonly MessageEntry[],
  filter: MessageFilter,
  search: LogSearch,
): LogSelection {
  const ref = useRef<LogSelection | null>(null);
  ref.current ??= new LogSelection();
  const selection = ref.current;
  const [, setSlices] = useState(0);

  // Taking the same input twice changes nothing, so a drawing that is thrown
  // away and done again leaves the selection as it should be.
  selection.update(messages, filter, search);
  const complete = selection.advance(deadlineIn(SLICE_MS));

  useEffect(() => {
    if (complete) return;
    let timer = setTimeout(function slice() {
      const done = selection.advance(deadlineIn(SLICE_MS));
      setSlices((n) => n + 1);
      if (!done) timer = setTimeout(slice, 0);
    }, 0);
    return () => clearTimeout(timer);
  }, [selection, messages, filter, search, complete]);

  return selection;
}
