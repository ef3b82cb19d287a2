import { Save } from "lucide-react";
import { useMemo, useState, type FormEvent, type ReactNode } from "react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { TreeView } from "../../components/ui/tree-view";
import { useEnvironmentsStore } from "../../stores/environments";
import { useLibraryStore } from "../../stores/library";
import { useRunnerStore } from "../../stores/runner";
import { useWorkbenchStore } from "../../stores/workbench";
import type { CollectionRequestPayload } from "../../types/request";
import { foldersOnly } from "./collectionsTree";

export const DEFAULT_SAVE_FOLDER = "personal-root";

export interface SaveToCollection {
  // Opens the dialog with the given name, or the current title.
  open: (name?: string) => Promise<void>;
  element: ReactNode;
}

// Saving the request in the editor into a folder of the collections tree.
// The chosen folder is remembered for as long as the workbench is shown.
export function useSaveToCollection(): SaveToCollection {
  const toast = useToast();
  const [isOpen, setOpen] = useState(false);
  const [name, setName] = useState("");
  const loadCollections = useLibraryStore((s) => s.loadCollections);
  const createCollectionRequest = useLibraryStore((s) => s.createCollectionRequest);
  const [folderId, setFolderId] = useState(DEFAULT_SAVE_FOLDER);

  // The same tree as the Collections panel's, loaded afresh; when the load
  // fails, the folders last loaded stay on offer.
  const open = async (given?: string) => {
    setName(given || useWorkbenchStore.getState().requestTitle || "");
    await loadCollections();
    setOpen(true);
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!name.trim()) {
      toast.error("请输入请求名称");
      return;
    }
    const state = useWorkbenchStore.getState();
    const payload: CollectionRequestPayload = {
      name,
      path: state.currentPath,
      config: { ...state.requestConfig },
      systemConfig: { ...state.systemConfig },
      environment: useEnvironmentsStore.getState().activeId || undefined,
      // The checks written in the "断言" tab go with the request.
      ...useRunnerStore.getState().checksForNewRequest(),
    };
    try {
      await createCollectionRequest(folderId, payload);
      toast.success("保存成功");
      setOpen(false);
    } catch (error) {
      toast.error(`保存失败: ${errorText(error)}`);
    }
  };

  const element = (
    <Dialog open={isOpen} onOpenChange={setOpen}>
      <DialogContent aria-describedby={undefined} className="library-dialog">
        <form onSubmit={(e) => void save(e)}>
          <DialogHeader>
            <DialogTitle>保存请求到集合</DialogTitle>
          </DialogHeader>
          <div className="library-dialog__fields">
            <label className="library-dialog__field">
              <span className="library-dialog__label">请求名称</span>
              <Input placeholder="输入请求名称" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
            </label>
            <div className="library-dialog__field">
              <span className="library-dialog__label" id="save-location-label">
                保存位置
              </span>
              <div className="library-dialog__folders" aria-labelledby="save-location-label">
                <FolderPicker selectedId={folderId} onSelect={setFolderId} />
              </div>
            </div>
          </div>
          <DialogFooter>
            <Button variant="secondary" onClick={() => setOpen(false)}>
              取消
            </Button>
            <Button type="submit">
              <Save />
              保存
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );

  return { open, element };
}

// The folders of the library's tree. Only this part follows the tree, so the
// editor that holds the dialog does not draw again when the tree changes.
function FolderPicker({ selectedId, onSelect }: { selectedId: string; onSelect: (id: string) => void }) {
  const tree = useLibraryStore((s) => s.collections);
  const folders = useMemo(() => foldersOnly(tree), [tree]);
  return <TreeView nodes={folders} selectedId={selectedId} onSelect={(node) => onSelect(node.id)} />;
}
