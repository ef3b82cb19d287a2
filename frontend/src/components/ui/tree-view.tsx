import { ChevronRight, FileText, Folder, FolderOpen } from "lucide-react";
import { useState, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../../lib/cx";
import "./tree-view.css";

export interface TreeNode {
  id: string;
  name: string;
  type: string; // "folder" or "request"
  children?: readonly TreeNode[] | null;
}

export interface TreeViewProps<T extends TreeNode> {
  nodes: readonly T[];
  selectedId?: string | null;
  onSelect?: (node: T) => void;
  renderActions?: (node: T) => ReactNode;
  className?: string;
}

export const TREE_INDENT_PX = 16;
export const TREE_BASE_PADDING_PX = 8;

export function treeRowIndent(depth: number): number {
  return depth * TREE_INDENT_PX + TREE_BASE_PADDING_PX;
}

// Folders start open, so the tree remembers only the ones the user closed.
export function TreeView<T extends TreeNode>({
  nodes,
  selectedId,
  onSelect,
  renderActions,
  className,
}: TreeViewProps<T>) {
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());

  const toggle = (id: string) =>
    setClosed((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const activate = (node: T) => {
    onSelect?.(node);
    if (node.type === "folder") toggle(node.id);
  };

  const renderRows = (list: readonly T[], depth: number): ReactNode =>
    list.map((node) => {
      const isFolder = node.type === "folder";
      const isOpen = isFolder && !closed.has(node.id);
      const isSelected = node.id === selectedId;
      const onKeyDown = (e: KeyboardEvent) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          activate(node);
        }
      };
      const FolderIcon = isOpen ? FolderOpen : Folder;
      return (
        <li key={node.id} role="none">
          <div
            role="treeitem"
            tabIndex={0}
            aria-selected={isSelected}
            aria-expanded={isFolder ? isOpen : undefined}
            data-selected={isSelected || undefined}
            className="tv-tree__row"
            style={{ paddingLeft: treeRowIndent(depth) }}
            onClick={() => activate(node)}
            onKeyDown={onKeyDown}
          >
            {isFolder ? (
              <ChevronRight className={cx("tv-tree__chevron", isOpen && "tv-tree__chevron--open")} aria-hidden />
            ) : (
              <span className="tv-tree__chevron-space" />
            )}
            {isFolder ? (
              <FolderIcon className="tv-tree__icon tv-tree__icon--folder" aria-hidden />
            ) : (
              <FileText className="tv-tree__icon tv-tree__icon--request" aria-hidden />
            )}
            <span className="tv-tree__name">{node.name}</span>
            {renderActions && (
              <span
                className="tv-tree__actions"
                onClick={(e) => e.stopPropagation()}
                onDoubleClick={(e) => e.stopPropagation()}
                onKeyDown={(e) => e.stopPropagation()}
              >
                {renderActions(node)}
              </span>
            )}
          </div>
          {isOpen && node.children && node.children.length > 0 && (
            <ul role="group" className="tv-tree__group">
              {renderRows(node.children as readonly T[], depth + 1)}
            </ul>
          )}
        </li>
      );
    });

  return (
    <ul role="tree" className={cx("tv-tree", className)}>
      {renderRows(nodes, 0)}
    </ul>
  );
}
