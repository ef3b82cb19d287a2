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
import { withStarred } from "../screens/library/historyView";
import { loadHistoryWithMigration, type MigrationDeps } from "../screens/library/starredMigration";
import type {
  CollectionNode,
  CollectionRequestPayload,
  ConfigItem,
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

export interface HistorySlice {
  history: HistoryRequest[];
  historyLoading: boolean;
  // With a storage, first hands the stars of an earlier page to the
  // application (see starredMigration.ts).
  loadHistory: (migrateStarsFrom?: MigrationDeps["storage"]) => Promise<void>;
  // Flips the star at once; undoes it and rejects when the application refuses.
  setHistoryStarred: (id: string, starred: boolean) => Promise<void>;
  deleteHistoryRequest: (id: string) => Promise<void>;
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
  "collections" | "collectionsLoading" | "history" | "historyLoading" | "credentialSets"
>;

export function initialState(): LibraryState {
  return { collections: [], collectionsLoading: false, history: [], historyLoading: false, credentialSets: [] };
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

async function fetchHistory(): Promise<HistoryRequest[]> {
  return (await callBackend<HistoryRequest[] | null>("LoadHistoryRequests", [], { fallback: [] })) ?? [];
}

const createHistorySlice: Slice<HistorySlice> = (set, get) => {
  const tracked = loadTracker((running) => set({ historyLoading: running }));
  return {
    loadHistory: (migrateStarsFrom) =>
      tracked(async () => {
        try {
          const list = migrateStarsFrom
            ? await loadHistoryWithMigration({
                storage: migrateStarsFrom,
                load: fetchHistory,
                importStarred: (ids) => callBackend<HistoryRequest[]>("ImportHistoryStarred", [ids]),
              })
            : await fetchHistory();
          set({ history: list });
        } catch (error) {
          console.error("Failed to load history:", error);
        }
      }),

    setHistoryStarred: async (id, starred) => {
      const before = get().history;
      set({ history: withStarred(before, id, starred) });
      try {
        const answer = await callBackend<HistoryRequest[]>("SetHistoryRequestStarred", [id, starred]);
        if (answer) set({ history: answer });
      } catch (error) {
        set({ history: before });
        throw error;
      }
    },

    deleteHistoryRequest: async (id) => {
      const answer = await callBackend<HistoryRequest[] | null>("DeleteHistoryRequest", [id], { fallback: [] });
      set({ history: answer ?? [] });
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
