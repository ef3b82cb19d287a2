import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { fakeHistory } from "../test/fakeHistory";
import type { CollectionNode, HistoryRequest } from "../types/request";
import { KEPT_HISTORY_PAGES, useLibraryStore } from "./library";

const store = () => useLibraryStore.getState();
const CREDS = { appID: "a", apiKey: "k", apiSecret: "s" };
const PAYLOAD = {
  name: "n",
  path: "ws://h/x",
  config: { headers: {}, parameters: {}, payload: {} },
  systemConfig: CREDS,
};

const folder = (id: string, children: CollectionNode[] = []): CollectionNode => ({
  id,
  name: id,
  type: "folder",
  children,
  updatedAt: 1,
});
const request = (id: string): CollectionNode => ({ id, name: id, type: "request" });

beforeEach(() => {
  useLibraryStore.getState().reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("collections slice", () => {
  it("a failed load keeps the tree and only logs", async () => {
    useLibraryStore.setState({ collections: [folder("personal-root")] });
    installFakeBridge({ LoadCollections: () => Promise.reject("disk") });
    await store().loadCollections();
    expect(store().collections).toEqual([folder("personal-root")]);
    expect(store().collectionsLoading).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Failed to load collections:", "disk");
  });

  it("shows a changed tree before it is saved, and keeps it when the save fails", async () => {
    installFakeBridge({ SaveCollections: () => Promise.reject("disk full") });
    const saving = store().saveCollections([folder("x")]);
    expect(store().collections).toEqual([folder("x")]);
    await expect(saving).rejects.toBe("disk full");
    expect(store().collections).toEqual([folder("x")]);
  });

  it("places a saved request in its folder without a new load; an unknown folder loads the tree", async () => {
    const load = vi.fn(async () => [folder("personal-root"), folder("team", [request("r1")])]);
    installFakeBridge({ LoadCollections: load, CreateCollectionRequest: async () => request("r1") });
    useLibraryStore.setState({ collections: [folder("personal-root"), folder("team")] });
    await store().createCollectionRequest("team", PAYLOAD);
    expect(store().collections[1].children).toEqual([request("r1")]);
    expect(store().collections[1].updatedAt).not.toBe(1);
    expect(load).not.toHaveBeenCalled();

    useLibraryStore.setState({ collections: [] });
    await store().createCollectionRequest("team", PAYLOAD);
    await vi.waitFor(() => expect(store().collections).toHaveLength(2));
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe("history slice", () => {
  const list: HistoryRequest[] = Array.from({ length: 120 }, (_, i) => ({
    id: `h${i}`,
    name: i % 2 ? `odd ${i}` : `even ${i}`,
    scope: i % 3 ? "local" : "public",
    starred: i === 1,
  }));
  const ids = (page: number) => store().historyView.pages[page]?.entries.map((e) => e.id);

  it("asks for pages, each once per generation, and keeps the total", async () => {
    const history = fakeHistory(list);
    installFakeBridge(history.methods);
    await store().refreshHistory();
    expect(store().historyView.total).toBe(120);
    expect(ids(0)?.slice(0, 2)).toEqual(["h0", "h1"]);
    await Promise.all([store().loadHistoryPages([0, 1, 2]), store().loadHistoryPages([2])]);
    expect(history.methods.GetHistoryPage.mock.calls).toEqual([
      ["", 0, 50, ""],
      ["", 50, 50, ""],
      ["", 100, 50, ""],
    ]);
    expect(ids(2)).toHaveLength(20);

    // A refresh shows the old pages until they answer again.
    const refreshing = store().refreshHistory();
    expect(ids(2)).toHaveLength(20);
    await refreshing;
    await store().loadHistoryPages([2]);
    expect(history.methods.GetHistoryPage).toHaveBeenCalledTimes(5);
  });

  it("keeps only the pages near the last one asked for", async () => {
    installFakeBridge(fakeHistory(Array.from({ length: 2000 }, (_, i) => ({ id: `p${i}` }))).methods);
    for (let p = 0; p < 40; p++) await store().loadHistoryPages([p]);
    const kept = Object.keys(store().historyView.pages).map(Number);
    expect(kept).toHaveLength(KEPT_HISTORY_PAGES);
    expect(Math.min(...kept)).toBe(40 - KEPT_HISTORY_PAGES);
  });

  it("another scope or search starts afresh and drops late answers of the last one", async () => {
    let answer!: (page: unknown) => void;
    const history = fakeHistory(list);
    installFakeBridge({ ...history.methods, GetHistoryPage: () => new Promise((r) => (answer = r)) });
    const late = store().refreshHistory();
    store().showHistory("public", "EVEN");
    answer({ total: 120, entries: list.slice(0, 50) });
    await late;
    expect(store().historyView).toMatchObject({ scope: "public", query: "EVEN", total: null, pages: {} });

    installFakeBridge(history.methods);
    await store().loadHistoryPages([0]);
    expect(history.methods.GetHistoryPage).toHaveBeenCalledWith("public", 0, 50, "EVEN");
    expect(store().historyView.total).toBe(20);
  });

  it("flips a star at once, takes the entry answered, and undoes the flip when refused", async () => {
    const history = fakeHistory(list);
    installFakeBridge(history.methods);
    await store().refreshHistory();
    await store().setHistoryStarred("h0", true);
    expect(history.methods.SetHistoryEntryStarred).toHaveBeenCalledWith("h0", true);
    expect(store().historyView.pages[0].entries[0]).toMatchObject({ id: "h0", starred: true });

    let refuse!: (reason: string) => void;
    installFakeBridge({ ...history.methods, SetHistoryEntryStarred: () => new Promise((_, r) => (refuse = r)) });
    const starring = store().setHistoryStarred("h2", true);
    expect(store().historyView.pages[0].entries[2].starred).toBe(true);
    refuse("请求记录不存在");
    await expect(starring).rejects.toBe("请求记录不存在");
    expect(store().historyView.pages[0].entries[2].starred).toBe(false);
  });

  it("a delete asks for the entry alone and then for the page again", async () => {
    const history = fakeHistory(list);
    installFakeBridge(history.methods);
    await store().refreshHistory();
    await store().deleteHistoryEntry("h0");
    expect(history.methods.DeleteHistoryEntry).toHaveBeenCalledWith("h0");
    expect(store().historyView.total).toBe(119);
    expect(ids(0)?.[0]).toBe("h1");
  });

  it("hands the stars of an earlier page over before the first load", async () => {
    localStorage.setItem("starredHistory", '["h5"]');
    const history = fakeHistory(list);
    installFakeBridge(history.methods);
    await store().refreshHistory(localStorage);
    expect(history.methods.ImportHistoryStarred).toHaveBeenCalledWith(["h5"]);
    expect(ids(0)).toContain("h5");
    expect(store().historyView.pages[0].entries[5].starred).toBe(true);
    expect(localStorage.getItem("starredHistory.migrated")).toBe("1");
  });
});

describe("credential sets slice", () => {
  it("saves and deletes, each followed by a new load of the list", async () => {
    let sets = [{ id: "", name: "old", config: CREDS }];
    const save = vi.fn(async () => null);
    const remove = vi.fn(async () => {
      sets = [];
      return null;
    });
    const load = vi.fn(async () => sets);
    installFakeBridge({ LoadSystemConfigs: load, SaveSystemConfig: save, DeleteSystemConfig: remove });
    await store().saveCredentialSet("old", CREDS);
    expect(save).toHaveBeenCalledWith("old", CREDS);
    await vi.waitFor(() => expect(store().credentialSets).toEqual(sets));

    // A record without an id goes by its name.
    await store().deleteCredentialSet(sets[0]);
    expect(remove).toHaveBeenCalledWith("old");
    await vi.waitFor(() => expect(store().credentialSets).toEqual([]));
    expect(load).toHaveBeenCalledTimes(2);
  });
});
