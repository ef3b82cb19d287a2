// Operations on the collections tree. Each change works on a deep copy of
// the whole tree and returns it; the tree it was given is never touched.
import type { CollectionNode } from "../../types/request";

export const DEFAULT_COLLECTION_IDS: ReadonlySet<string> = new Set(["personal-root", "shared-root"]);

export function isDefaultCollection(node: Pick<CollectionNode, "id">): boolean {
  return DEFAULT_COLLECTION_IDS.has(node.id);
}

export const isFolder = (node: CollectionNode) => node.type === "folder";

function copyTree(tree: readonly CollectionNode[]): CollectionNode[] {
  return JSON.parse(JSON.stringify(tree)) as CollectionNode[];
}

// Folders keep their place, holding only what matches below them; a node
// whose own name matches keeps all it holds.
export function searchTree(tree: readonly CollectionNode[], text: string): readonly CollectionNode[] {
  if (!text) return tree;
  const needle = text.toLowerCase();
  const walk = (nodes: readonly CollectionNode[]): CollectionNode[] =>
    nodes.flatMap((node) => {
      if (node.name.toLowerCase().includes(needle)) return [node];
      if (isFolder(node)) {
        const kept = walk(node.children ?? []);
        if (kept.length > 0) return [{ ...node, children: kept }];
      }
      return [];
    });
  return walk(tree);
}

export function countRequests(tree: readonly CollectionNode[]): number {
  return tree.reduce((n, node) => n + (node.type === "request" ? 1 : 0) + countRequests(node.children ?? []), 0);
}

// The tree with every request node removed, for choosing a folder.
export function foldersOnly(tree: readonly CollectionNode[]): CollectionNode[] {
  return tree.filter(isFolder).map((node) => ({ ...node, children: foldersOnly(node.children ?? []) }));
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

export function newFolder(name: string, nowMs: number = Date.now()): CollectionNode {
  const seconds = Math.floor(nowMs / 1000);
  return {
    id: `${nowMs}${Math.random().toString(36).slice(2, 11)}`,
    name,
    type: "folder",
    children: [],
    createdAt: seconds,
    updatedAt: seconds,
  };
}

interface Found {
  node: CollectionNode;
  parent: CollectionNode | null;
  siblings: CollectionNode[];
  index: number;
}

function find(nodes: CollectionNode[], id: string, parent: CollectionNode | null = null): Found | null {
  for (let index = 0; index < nodes.length; index++) {
    const node = nodes[index];
    if (node.id === id) return { node, parent, siblings: nodes, index };
    if (node.children) {
      const inner = find(node.children, id, node);
      if (inner) return inner;
    }
  }
  return null;
}

// A new folder goes last at the top level (no parent) or last into the
// given folder; null when that folder is not in the tree.
export function addFolder(
  tree: readonly CollectionNode[],
  parentId: string | null,
  folder: CollectionNode,
): CollectionNode[] | null {
  const next = copyTree(tree);
  if (parentId === null) {
    next.push(folder);
    return next;
  }
  const found = find(next, parentId);
  if (!found || !isFolder(found.node)) return null;
  found.node.children = [...(found.node.children ?? []), folder];
  return next;
}

// A request that the application saved into a folder, placed as the
// application places it: last in that folder, whose updated time becomes now.
// Null when the folder is not in the tree or is not a folder.
export function addSavedRequest(
  tree: readonly CollectionNode[],
  parentId: string,
  request: CollectionNode,
  now: number = nowSeconds(),
): CollectionNode[] | null {
  const next = copyTree(tree);
  const found = find(next, parentId);
  if (!found || !isFolder(found.node)) return null;
  found.node.children = [...(found.node.children ?? []), request];
  found.node.updatedAt = now;
  return next;
}

export function renameNode(
  tree: readonly CollectionNode[],
  id: string,
  name: string,
  now: number = nowSeconds(),
): CollectionNode[] | null {
  const next = copyTree(tree);
  const found = find(next, id);
  if (!found) return null;
  found.node.name = name;
  found.node.updatedAt = now;
  return next;
}

// The node goes with all it holds; its folder records the change.
export function deleteNode(
  tree: readonly CollectionNode[],
  id: string,
  now: number = nowSeconds(),
): CollectionNode[] | null {
  const next = copyTree(tree);
  const found = find(next, id);
  if (!found) return null;
  found.siblings.splice(found.index, 1);
  if (found.parent) found.parent.updatedAt = now;
  return next;
}
