import {
  Download,
  FolderOpen,
  FolderPlus,
  Gauge,
  MoreHorizontal,
  Pencil,
  Play,
  RefreshCw,
  Trash2,
  Upload,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge";
import { useConfirm } from "../../components/feedback/confirm-dialog";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../../components/ui/dropdown-menu";
import { EmptyState } from "../../components/ui/empty-state";
import { Input } from "../../components/ui/input";
import { usePageDialogs } from "../../components/ui/prompt-dialog";
import { TreeView } from "../../components/ui/tree-view";
import { cx } from "../../lib/cx";
import { takeChosenText } from "../../lib/textFile";
import { useEnvironmentsStore } from "../../stores/environments";
import { useLibraryStore } from "../../stores/library";
import { savedLoadTarget, useLoadStore } from "../../stores/load";
import { useRunnerStore } from "../../stores/runner";
import { useWorkbenchStore } from "../../stores/workbench";
import type { CollectionNode } from "../../types/request";
import {
  addFolder,
  countRequests,
  deleteNode,
  isDefaultCollection,
  isFolder,
  newFolder,
  renameNode,
  searchTree,
} from "./collectionsTree";
import { environmentHint } from "./environmentHint";
import { ExportFolderDialog } from "./ExportFolderDialog";

export const FOLDER_NAME_PROMPT = "请输入文件夹名称:";
export const RENAME_PROMPT = "请输入新名称:";

// The tree of saved requests. Every change replaces the whole tree and is
// saved whole; a failed save keeps the change on screen until the next load.
export function CollectionsPanel() {
  const activeRequestId = useWorkbenchStore((s) => s.activeRequestId);
  const loadRequest = useWorkbenchStore((s) => s.loadRequest);
  const toast = useToast();
  const confirm = useConfirm();
  const dialogs = usePageDialogs();
  const tree = useLibraryStore((s) => s.collections);
  const loading = useLibraryStore((s) => s.collectionsLoading);
  const load = useLibraryStore((s) => s.loadCollections);
  const saveCollections = useLibraryStore((s) => s.saveCollections);
  const [search, setSearch] = useState("");
  const importFolder = useEnvironmentsStore((s) => s.importFolder);
  const [exporting, setExporting] = useState<CollectionNode | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  // The folder an import goes into, "" for the top level.
  const importInto = useRef("");

  useEffect(() => {
    void load();
  }, [load]);

  // The tree as it is once the user has answered, which a load may have
  // replaced in the meantime.
  const currentTree = () => useLibraryStore.getState().collections;

  const apply = async (next: CollectionNode[] | null) => {
    if (!next) return;
    try {
      await saveCollections(next);
    } catch {
      toast.error("保存失败");
    }
  };

  const createFolder = async (parentId: string | null) => {
    const name = await dialogs.prompt(FOLDER_NAME_PROMPT);
    if (!name) return;
    await apply(addFolder(currentTree(), parentId, newFolder(name)));
  };

  const rename = async (node: CollectionNode) => {
    const name = await dialogs.prompt(RENAME_PROMPT, node.name);
    if (!name) return;
    await apply(renameNode(currentTree(), node.id, name));
  };

  const remove = async (node: CollectionNode) => {
    const ok = await confirm({
      title: "删除节点",
      description: `确定删除 "${node.name}" 吗？`,
      variant: "destructive",
    });
    if (ok) await apply(deleteNode(currentTree(), node.id));
  };

  const select = (node: CollectionNode) => {
    if (isFolder(node)) return;
    loadRequest({
      id: node.id,
      name: node.name,
      path: node.request?.path,
      config: node.request?.config,
      userConfig: node.request?.systemConfig,
    });
    toast.success(`已加载: ${node.name}`);
    const hint = environmentHint(node.request?.environment);
    if (hint) toast.info(hint);
  };

  const chooseImport = (parentId: string) => {
    importInto.current = parentId;
    fileInput.current?.click();
  };

  const runImport = async (input: HTMLInputElement) => {
    const chosen = await takeChosenText(input);
    if (!chosen) return;
    try {
      await importFolder(chosen.text, importInto.current);
      await load();
      toast.success("导入成功");
    } catch (error) {
      toast.error(`导入失败: ${errorText(error)}`);
    }
  };

  // Runs the folder's requests (or the one request) under the active environment.
  const run = async (node: CollectionNode) => {
    try {
      await useRunnerStore.getState().run(node.id, node.name);
    } catch (error) {
      toast.error(`运行失败: ${errorText(error)}`);
    }
  };

  const shown = searchTree(tree, search);

  const rowActions = (node: CollectionNode) => {
    const locked = isDefaultCollection(node);
    return (
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon-2xs" className="collections__more" aria-label={`${node.name} 操作`}>
            <MoreHorizontal />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem onSelect={() => void run(node)}>
            <Play />
            运行
          </DropdownMenuItem>
          {!isFolder(node) && (
            <DropdownMenuItem onSelect={() => useLoadStore.getState().openFor(savedLoadTarget(node))}>
              <Gauge />
              压测
            </DropdownMenuItem>
          )}
          {isFolder(node) && (
            <DropdownMenuItem onSelect={() => void createFolder(node.id)}>
              <FolderPlus />
              新建文件夹
            </DropdownMenuItem>
          )}
          {isFolder(node) && (
            <DropdownMenuItem onSelect={() => setExporting(node)}>
              <Download />
              导出文件夹
            </DropdownMenuItem>
          )}
          {isFolder(node) && (
            <DropdownMenuItem onSelect={() => chooseImport(node.id)}>
              <Upload />
              导入到此文件夹
            </DropdownMenuItem>
          )}
          <DropdownMenuItem disabled={locked} onSelect={() => void rename(node)}>
            <Pencil />
            重命名
          </DropdownMenuItem>
          <DropdownMenuItem tone="danger" disabled={locked} onSelect={() => void remove(node)}>
            <Trash2 />
            删除
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    );
  };

  return (
    <div className="panel">
      <div className="panel__header">
        <span className="panel__title">Collections</span>
        <Badge>{countRequests(tree)}</Badge>
        <span className="panel__spacer" />
        <Button
          variant="ghost"
          size="icon-xs"
          className="panel__icon-btn"
          aria-label="新建文件夹"
          onClick={() => void createFolder(null)}
        >
          <FolderPlus />
        </Button>
        <Button
          variant="ghost"
          size="icon-xs"
          className="panel__icon-btn"
          aria-label="导入文件夹"
          title="导入文件夹"
          onClick={() => chooseImport("")}
        >
          <Upload />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="panel__icon-btn"
          aria-label="刷新"
          disabled={loading}
          onClick={() => void load()}
        >
          <RefreshCw className={cx(loading && "tv-spin")} />
        </Button>
      </div>
      <Input
        className="panel__search"
        aria-label="搜索集合"
        placeholder="搜索..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="panel__body">
        {shown.length === 0 ? (
          <EmptyState icon={FolderOpen} caption="暂无集合">
            <Button variant="ghost" size="sm" onClick={() => void createFolder(null)}>
              <FolderPlus />
              创建文件夹
            </Button>
          </EmptyState>
        ) : (
          <TreeView nodes={shown} selectedId={activeRequestId} onSelect={select} renderActions={rowActions} />
        )}
      </div>
      <input
        ref={fileInput}
        type="file"
        accept=".json,application/json"
        className="share__file-input"
        aria-label="选择文件夹文件"
        onChange={(e) => void runImport(e.currentTarget)}
      />
      <ExportFolderDialog folder={exporting} onOpenChange={(open) => !open && setExporting(null)} />
      {dialogs.element}
    </div>
  );
}
