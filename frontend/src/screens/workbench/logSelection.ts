// Which entries of the log the list shows for a type filter and a search.
//
// Between two sends the log only grows, so what was decided for the entries
// seen before is kept and only new entries are looked at. A change of filter
// or search, or a log emptied by a new send, starts over. The looking is done
// in slices that stop at a deadline, so a search over many thousand entries
// never holds the page for long.
import type { MessageEntry } from "../../stores/workbench";
import { entryMatches, NO_SEARCH, type LogSearch } from "./logSearch";
import type { MessageFilter } from "./messageLog";

// Entries looked at between two looks at the clock.
const STRIDE = 256;

export class LogSelection {
  private messages: readonly MessageEntry[] = [];
  private filter: MessageFilter = "ALL";
  private search: LogSearch = NO_SEARCH;
  private positions = new Int32Array(1024);
  private shown = 0;
  private ofType = 0;
  private looked = 0;

  // Takes the current log, filter and search; nothing is looked at yet.
  update(messages: readonly MessageEntry[], filter: MessageFilter, search: LogSearch): void {
    if (filter === this.filter && search === this.search && extendsLog(this.messages, messages)) {
      this.messages = messages;
      return;
    }
    this.messages = messages;
    this.filter = filter;
    this.search = search;
    this.shown = 0;
    this.ofType = 0;
    this.looked = 0;
  }

  // Looks at entries until all are seen or `timeUp` says to stop, and
  // answers whether all are seen.
  advance(timeUp: () => boolean = () => false): boolean {
    const { messages, filter, search } = this;
    while (this.looked < messages.length) {
      const end = Math.min(messages.length, this.looked + STRIDE);
      for (let i = this.looked; i < end; i++) {
        const entry = messages[i];
        if (filter !== "ALL" && entry.type !== filter) continue;
        this.ofType++;
        if (entryMatches(entry, search)) this.keep(i);
      }
      this.looked = end;
      if (timeUp()) break;
    }
    return this.complete;
  }

  get complete(): boolean {
    return this.looked >= this.messages.length;
  }

  // The entries shown, and of them those the type filter lets through
  // whatever the search (the count reads "shown / total").
  get count(): number {
    return this.shown;
  }

  get total(): number {
    return this.ofType;
  }

  // The log position of the entry at a position of the list.
  entryIndex(position: number): number {
    return this.positions[position];
  }

  private keep(index: number) {
    if (this.shown === this.positions.length) {
      const grown = new Int32Array(this.positions.length * 2);
      grown.set(this.positions);
      this.positions = grown;
    }
    this.positions[this.shown++] = index;
  }
}

// The store adds entries to a copy of the log, so a grown log holds the
// very same entries first.
function extendsLog(before: readonly MessageEntry[], after: readonly MessageEntry[]): boolean {
  if (after.length < before.length) return false;
  if (before.length === 0) return true;
  return after[0] === before[0] && after[before.length - 1] === before[before.length - 1];
}

// A deadline `ms` from now.
export function deadlineIn(ms: number, now: () => number = () => performance.now()): () => boolean {
  const end = now() + ms;
  return () => now() >= end;
}
