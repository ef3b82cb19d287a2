import { describe, expect, it } from "vitest";
import type { CollectionNode } from "../../types/request";
import {
  addFolder,
  addSavedRequest,
  countRequests,
  deleteNode,
  foldersOnly,
  newFolder,
  renameNode,
  searchTree,
} from "./collectionsTree";

const request = (id: string, name: string): CollectionNode => ({
  id,
  name,
  type: "request",
  request: { path: "ws://h/p", config: { headers: {} }, systemConfig: { appID: "a" } },
  createdAt: 1,
  updatedAt: 1,
});
const folder = (id: string, name: string, children: CollectionNode[] = []): CollectionNode => ({
  id,
  name,
  type: "folder",
  children,
  createdAt: 1,
  updatedAt: 1,
});

function sampleTree(): CollectionNode[] {
  return [
    folder("personal-root", "Personal", [
      request("r1", "登录"),
      folder("f1", "Voice", [folder("f2", "Deep", [request("r2", "Weather query"), request("r3", "Music")])]),
    ]),
    folder("shared-root", "Shared", [request("r4", "weather shared")]),
  ];
}

const names = (nodes: readonly CollectionNode[]): unknown =>
  nodes.map((n) => (n.children && n.children.length ? { [n.name]: names(n.children) } : n.name));

describe("collections search", () => {
  it.each([
    ["", [{ Personal: ["登录", { Voice: [{ Deep: ["Weather query", "Music"] }] }] }, { Shared: ["weather shared"] }]],
    ["WEATHER", [{ Personal: [{ Voice: [{ Deep: ["Weather query"] }] }] }, { Shared: ["weather shared"] }]],
    ["music", [{ Personal: [{ Voice: [{ Deep: ["Music"] }] }] }]],
    ["voice", [{ Personal: [{ Voice: [{ Deep: ["Weather query", "Music"] }] }] }]],
    ["nothing", []],
  ])("%j keeps the chains of folders to what matches", (text, shown) => {
    expect(names(searchTree(sampleTree(), text))).toEqual(shown);
  });

  it("counts the requests of the whole tree", () => {
    expect(countRequests(sampleTree())).toBe(4);
    expect(countRequests([])).toBe(0);
  });

  it("offers only folders as locations", () => {
    expect(names(foldersOnly(sampleTree()))).toEqual([{ Personal: [{ Voice: ["Deep"] }] }, "Shared"]);
  });
});

describe("tree changes", () => {
  it("adds a folder last at the top or last into a nested folder, on a copy", () => {
    const tree = sampleTree();
    const before = JSON.stringify(tree);
    const top = addFolder(tree, null, folder("n1", "New"))!;
    expect(top.map((n) => n.id)).toEqual(["personal-root", "shared-root", "n1"]);
    const nested = addFolder(tree, "f2", folder("n2", "Inner"))!;
    expect(nested[0].children![1].children![0].children!.map((n) => n.id)).toEqual(["r2", "r3", "n2"]);
    expect(JSON.stringify(tree)).toBe(before);
  });

  it("adds nothing to a folder that is not there", () => {
    expect(addFolder(sampleTree(), "gone", folder("n", "x"))).toBeNull();
  });

  it("places a saved request last in its folder and stamps the folder, on a copy", () => {
    const tree = sampleTree();
    const next = addSavedRequest(tree, "f2", request("r9", "Saved"), 900)!;
    expect(names([next[0].children![1]])).toEqual([{ Voice: [{ Deep: ["Weather query", "Music", "Saved"] }] }]);
    expect(next[0].children![1].children![0].updatedAt).toBe(900);
    expect(next[0].children![1].updatedAt).toBe(1);
    expect(countRequests(tree)).toBe(4);
    expect(addSavedRequest(tree, "gone", request("r9", "Saved"))).toBeNull();
    expect(addSavedRequest(tree, "r1", request("r9", "Saved"))).toBeNull();
  });

  it("renames a deep node and stamps it, leaving the given tree alone", () => {
    const tree = sampleTree();
    const next = renameNode(tree, "r3", "Songs", 500)!;
    expect(next[0].children![1].children![0].children![1]).toMatchObject({ name: "Songs", updatedAt: 500 });
    expect(tree[0].children![1].children![0].children![1].name).toBe("Music");
  });

  it("deletes a node with all it holds and stamps its folder", () => {
    const tree = sampleTree();
    const next = deleteNode(tree, "f2", 700)!;
    expect(names(next)).toEqual([{ Personal: ["登录", "Voice"] }, { Shared: ["weather shared"] }]);
    expect(next[0].children![1].updatedAt).toBe(700);
    expect(next[0].updatedAt).toBe(1);
    expect(countRequests(tree)).toBe(4);
    expect(deleteNode(tree, "missing")).toBeNull();
  });

  it("deleting a top-level node stamps nothing else", () => {
    const next = deleteNode(sampleTree(), "shared-root", 700)!;
    expect(next.map((n) => [n.id, n.updatedAt])).toEqual([["personal-root", 1]]);
  });

  it("a new folder has a time-based id, no children and times in seconds", () => {
    const made = newFolder("Team", 1765665605123);
    expect(made).toMatchObject({
      name: "Team",
      type: "folder",
      children: [],
      createdAt: 1765665605,
      updatedAt: 1765665605,
    });
    expect(made.id).toMatch(/^1765665605123[0-9a-z]{0,9}$/);
  });
});
