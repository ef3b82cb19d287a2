// The request library that the workbench's sidebar and its dialogs show: the
// collections tree, the request history and the saved credential sets, one
// slice each of one store. Every call the page makes for them goes through
// these actions, so the panels and the save-to-collection dialog share one
// copy: a request saved from the dialog is in the Collections panel at once.
//
// The actions do not show anything: a load that fails is logged and leaves
// its slice as it was; a change that fails rejects with the application's
// error, and the component that asked decides what the user sees.
import { create, type StateCreator } from "zustand";
import { callBackend } from "../bridge";
import { addSavedRequest } from "../screens/library/collectionsTree";
import { HISTORY_PAGE_SIZE, withStarred } from "../screens/library/historyView";
import { migrateStarredHistory, type MigrationDeps } from "../screens/library/starredMigration";
import type {
  CollectionNode,
  CollectionRequestPayload,
  ConfigItem,
  HistoryPage,
  HistoryRequest,
  SystemConfig,
} from "../types/request";

export interface CollectionsSlice {
  collections: CollectionNode[];
  // A load of the tree is running.
  collectionsLoading: boolean;
  loadCollections: () => Promise<void>;
  // Shows the changed tree at once, then saves it whole. When the save
  // fails the tree stays changed on screen and the promise rejects.
  saveCollections: (tree: CollectionNode[]) => Promise<void>;
  // Saves a request into a folder and places the answered node in the tree.
  createCollectionRequest: (parentId: string, payload: CollectionRequestPayload) => Promise<CollectionNode | null>;
}

// The history is asked for page by page: at a year of sending it holds tens
// of thousands of entries, of which the panel shows a screenful.
export interface HistoryPageSlot {
  entries: HistoryRequest[];
  // The generation it was asked for in; an older one is shown until the
  // page is asked for again.
  generation: number;
}

export interface HistoryView {
  // The scope as GetHistoryPage takes it ("" for all) and the search text.
  scope: string;
  query: string;
  // Entries that match, as the last answer said; null before any answer.
  total: number | null;
  // By page number (offset / HISTORY_PAGE_SIZE).
  pages: Record<number, HistoryPageSlot>;
  // Raised by every refresh: each page is asked for again when drawn.
  generation: number;
}

export interface HistorySlice {
  historyView: HistoryView;
  // Pages are being asked for.
  historyLoading: boolean;
  // Shows another scope or search: the pages of the last one are dropped.
  showHistory: (scope: string, query: string) => void;
  // Asks for those of the given pages that are missing or older than the
  // current generation.
  loadHistoryPages: (pages: number[]) => Promise<void>;
  // Starts a new generation: what is shown stays until its pages answer
  // again. With a storage, first hands the stars of an earlier page to the
  // application (see starredMigration.ts).
  refreshHistory: (migrateStarsFrom?: MigrationDeps["storage"]) => Promise<void>;
  // Flips the star at once; undoes it and rejects when the application refuses.
  setHistoryStarred: (id: string, starred: boolean) => Promise<void>;
  deleteHistoryEntry: (id: string) => Promise<void>;
}

export interface CredentialSetsSlice {
  credentialSets: ConfigItem[];
  loadCredentialSets: () => Promise<void>;
  // Both resolve once the application has made the change and start a new
  // load of the list, which the caller need not wait for.
  saveCredentialSet: (name: string, credentials: SystemConfig) => Promise<void>;
  deleteCredentialSet: (item: ConfigItem) => Promise<void>;
}

export type LibraryStore = CollectionsSlice &
  HistorySlice &
  CredentialSetsSlice & {
    // Back to the state of a page just loaded.
    reset: () => void;
  };

// A slice makes its actions; the state they share starts from initialState.
type Slice<T> = StateCreator<LibraryStore, [], [], Omit<T, keyof LibraryState>>;

export type LibraryState = Pick<
  LibraryStore,
  "collections" | "collectionsLoading" | "historyView" | "historyLoading" | "credentialSets"
>;

export function initialHistoryView(): HistoryView {
  return { scope: "", query: "", total: null, pages: {}, generation: 0 };
}

export function initialState(): LibraryState {
  return {
    collections: [],
    collectionsLoading: false,
    historyView: initialHistoryView(),
    historyLoading: false,
    credentialSets: [],
  };
}

// Counts the loads of one slice that are running, so that the flag stays up
// until the last of two overlapping loads ends.
function loadTracker(setFlag: (running: boolean) => void) {
  let running = 0;
  return async (load: () => Promise<void>) => {
    if (running++ === 0) setFlag(true);
    try {
      await load();
    } finally {
      if (--running === 0) setFlag(false);
    }
  };
}

const createCollectionsSlice: Slice<CollectionsSlice> = (set, get) => {
  const tracked = loadTracker((running) => set({ collectionsLoading: running }));
  return {
    loadCollections: () =>
      tracked(async () => {
        try {
          set({
            collections: (await callBackend<CollectionNode[] | null>("LoadCollections", [], { fallback: [] })) ?? [],
          });
        } catch (error) {
          console.error("Failed to load collections:", error);
        }
      }),

    saveCollections: async (tree) => {
      set({ collections: tree });
      await callBackend("SaveCollections", [tree]);
    },

    createCollectionRequest: async (parentId, payload) => {
      const node = await callBackend<CollectionNode>("CreateCollectionRequest", [parentId, payload]);
      if (node) {
        const next = addSavedRequest(get().collections, parentId, node);
        // A folder this page has not seen: take the tree as the application has it.
        if (next) set({ collections: next });
        else void get().loadCollections();
      }
      return node;
    },
  };
};

const EMPTY_PAGE: HistoryPage = { total: 0, entries: [] };

// Pages kept for scrolling back: a few screens either way. Scrolling through
// a year of history must not gather it all in the page.
export const KEPT_HISTORY_PAGES = 12;

// The pages nearest to `page`, at most KEPT_HISTORY_PAGES of them.
function keepNear(pages: Record<number, HistoryPageSlot>, page: number): Record<number, HistoryPageSlot> {
  const numbers = Object.keys(pages).map(Number);
  if (numbers.length <= KEPT_HISTORY_PAGES) return pages;
  numbers.sort((a, b) => Math.abs(a - page) - Math.abs(b - page));
  for (const n of numbers.slice(KEPT_HISTORY_PAGES)) delete pages[n];
  return pages;
}

// The entry with this id in every page that shows it, changed by `change`.
function mapEntry(view: HistoryView, id: string, change: (pages: HistoryRequest[]) => HistoryRequest[]): HistoryView {
  const pages: Record<number, HistoryPageSlot> = {};
  for (const [n, slot] of Object.entries(view.pages)) {
    pages[Number(n)] = slot.entries.some((e) => e.id === id) ? { ...slot, entries: change(slot.entries) } : slot;
  }
  return { ...view, pages };
}

const createHistorySlice: Slice<HistorySlice> = (set, get) => {
  const track = loadTracker((running) => set({ historyLoading: running }));
  // Pages asked for and not answered yet, by scope, search, generation and
  // number, so that a page in flight is not asked for twice.
  const inFlight = new Set<string>();

  const loadPage = async (page: number) => {
    const { scope, query, generation } = get().historyView;
    const key = JSON.stringify([scope, query, generation, page]);
    if (inFlight.has(key)) return;
    inFlight.add(key);
    try {
      const answer =
        (await callBackend<HistoryPage>("GetHistoryPage", [scope, page * HISTORY_PAGE_SIZE, HISTORY_PAGE_SIZE, query], {
          fallback: EMPTY_PAGE,
        })) ?? EMPTY_PAGE;
      const view = get().historyView;
      // An answer for another scope or search is no longer wanted; one of an
      // older generation still is when nothing newer has come for its page.
      // One of a later generation than the view's comes from before a reset.
      if (view.scope !== scope || view.query !== query || generation > view.generation) return;
      const current = view.pages[page];
      if (current && current.generation > generation) return;
      set({
        historyView: {
          ...view,
          total: generation === view.generation || view.total === null ? answer.total : view.total,
          pages: keepNear({ ...view.pages, [page]: { entries: answer.entries ?? [], generation } }, page),
        },
      });
    } catch (error) {
      console.error("Failed to load history:", error);
    } finally {
      inFlight.delete(key);
    }
  };

  return {
    showHistory: (scope, query) => {
      const view = get().historyView;
      if (view.scope === scope && view.query === query) return;
      set({ historyView: { scope, query, total: null, pages: {}, generation: view.generation + 1 } });
    },

    loadHistoryPages: (pages) =>
      track(async () => {
        const view = get().historyView;
        const wanted = pages.filter((p) => (view.pages[p]?.generation ?? -1) < view.generation);
        await Promise.all(wanted.map(loadPage));
      }),

    refreshHistory: (migrateStarsFrom) =>
      track(async () => {
        if (migrateStarsFrom) {
          await migrateStarredHistory({
            storage: migrateStarsFrom,
            importStarred: (ids) => callBackend("ImportHistoryStarred", [ids]),
          });
        }
        const view = get().historyView;
        set({ historyView: { ...view, generation: view.generation + 1 } });
        // The first page answers the total even when nothing is drawn yet;
        // the panel asks for the pages it draws.
        await loadPage(0);
      }),

    setHistoryStarred: async (id, starred) => {
      set({ historyView: mapEntry(get().historyView, id, (e) => withStarred(e, id, starred)) });
      try {
        const answer = await callBackend<HistoryRequest>("SetHistoryEntryStarred", [id, starred]);
        if (answer)
          set({ historyView: mapEntry(get().historyView, id, (e) => e.map((x) => (x.id === id ? answer : x))) });
      } catch (error) {
        set({ historyView: mapEntry(get().historyView, id, (e) => withStarred(e, id, !starred)) });
        throw error;
      }
      // Under the starred chip an entry unstarred leaves the list.
      void get().refreshHistory();
    },

    deleteHistoryEntry: async (id) => {
      await callBackend("DeleteHistoryEntry", [id]);
      await get().refreshHistory();
    },
  };
};

const createCredentialSetsSlice: Slice<CredentialSetsSlice> = (set, get) => ({
  loadCredentialSets: async () => {
    try {
      set({
        credentialSets: (await callBackend<ConfigItem[] | null>("LoadSystemConfigs", [], { fallback: [] })) ?? [],
      });
    } catch (error) {
      console.error("Failed to load system configs:", error);
    }
  },

  saveCredentialSet: async (name, credentials) => {
    await callBackend("SaveSystemConfig", [name, { ...credentials }]);
    void get().loadCredentialSets();
  },

  // By its id, or by its name when an old record has none.
  deleteCredentialSet: async (item) => {
    await callBackend("DeleteSystemConfig", [item.id || item.name || ""]);
    void get().loadCredentialSets();
  },
});

export const useLibraryStore = create<LibraryStore>()((...a) => ({
  ...initialState(),
  ...createCollectionsSlice(...a),
  ...createHistorySlice(...a),
  ...createCredentialSetsSlice(...a),
  // A load still running keeps its own count, and lowers its flag when it ends.
  reset: () => a[0](initialState()),
}));
