import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { CollectionNode, HistoryRequest } from "../types/request";
import { useLibraryStore } from "./library";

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
  const list: HistoryRequest[] = [
    { id: "h1", name: "one" },
    { id: "h2", name: "two", starred: true },
  ];

  it("flips a star at once and undoes it when the application refuses", async () => {
    let refuse!: (reason: string) => void;
    installFakeBridge({ SetHistoryRequestStarred: () => new Promise((_, reject) => (refuse = reject)) });
    useLibraryStore.setState({ history: list });
    const starring = store().setHistoryStarred("h1", true);
    expect(store().history[0].starred).toBe(true);
    refuse("请求记录不存在");
    await expect(starring).rejects.toBe("请求记录不存在");
    expect(store().history).toBe(list);
  });

  it("shows the list that a star or a delete answers; no answer to a delete is an empty list", async () => {
    installFakeBridge({ SetHistoryRequestStarred: async () => [list[1]], DeleteHistoryRequest: async () => null });
    await store().setHistoryStarred("h1", true);
    expect(store().history).toEqual([list[1]]);
    await store().deleteHistoryRequest("h2");
    expect(store().history).toEqual([]);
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
