import { Download, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { downloadTextFile, safeFileName } from "../../lib/textFile";
import { useEnvironmentsStore } from "../../stores/environments";
import type { CollectionNode } from "../../types/request";

export const SECRETS_WARNING = "导出文件将包含密钥的明文值，请只交给可信的人并妥善保管。";

export function folderFileName(folderName: string): string {
  return `${safeFileName(folderName, "folder")}.torvane-folder.json`;
}

// Exporting something that may hold secret values: they stay out unless the
// user ticks the box, which shows what that means.
export function SecretsExportDialog({
  open,
  title,
  description,
  onOpenChange,
  onExport,
}: {
  open: boolean;
  title: string;
  description: string;
  onOpenChange: (open: boolean) => void;
  // Writes the file; a rejection is shown and the dialog stays.
  onExport: (includeSecrets: boolean) => Promise<void>;
}) {
  const toast = useToast();
  const [includeSecrets, setIncludeSecrets] = useState(false);
  const [busy, setBusy] = useState(false);

  const close = (next: boolean) => {
    if (!next) setIncludeSecrets(false);
    onOpenChange(next);
  };

  const run = async () => {
    setBusy(true);
    try {
      await onExport(includeSecrets);
      toast.success("已导出");
      close(false);
    } catch (error) {
      toast.error(`导出失败: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={close}>
      <DialogContent maxWidth="28rem" className="library-dialog">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <label className="share__option">
          <Checkbox
            checked={includeSecrets}
            onCheckedChange={(on) => setIncludeSecrets(on === true)}
            aria-label="包含密钥"
          />
          <span>包含密钥</span>
        </label>
        {includeSecrets && (
          <p className="share__warning" role="alert">
            <TriangleAlert />
            {SECRETS_WARNING}
          </p>
        )}
        <DialogFooter>
          <Button variant="secondary" onClick={() => close(false)}>
            取消
          </Button>
          <Button disabled={busy} onClick={() => void run()}>
            <Download />
            导出
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// Exporting one folder with the environments its requests refer to.
export function ExportFolderDialog({
  folder,
  onOpenChange,
}: {
  folder: CollectionNode | null;
  onOpenChange: (open: boolean) => void;
}) {
  const exportFolder = useEnvironmentsStore((s) => s.exportFolder);
  return (
    <SecretsExportDialog
      open={folder !== null}
      title="导出文件夹"
      description={`导出「${folder?.name ?? ""}」及其请求引用的环境为一个 JSON 文件。`}
      onOpenChange={onOpenChange}
      onExport={async (includeSecrets) => {
        if (!folder) return;
        const text = await exportFolder(folder.id, includeSecrets);
        downloadTextFile(folderFileName(folder.name), text, "application/json");
      }}
    />
  );
}
