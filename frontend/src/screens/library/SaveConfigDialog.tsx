import { Save } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";

export interface SaveConfigDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The name field's text when the dialog opens.
  initialName: string;
  onSave: (name: string) => Promise<void>;
}

export function SaveConfigDialog({ open, onOpenChange, initialName, onSave }: SaveConfigDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent aria-describedby={undefined} className="library-dialog">
        {/* Mounted with each opening, so the field starts from the AppID. */}
        <SaveConfigForm initialName={initialName} onCancel={() => onOpenChange(false)} onSave={onSave} />
      </DialogContent>
    </Dialog>
  );
}

function SaveConfigForm({
  initialName,
  onCancel,
  onSave,
}: {
  initialName: string;
  onCancel: () => void;
  onSave: (name: string) => Promise<void>;
}) {
  const toast = useToast();
  const [name, setName] = useState(initialName);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!name.trim()) {
      toast.error("请输入配置名称");
      return;
    }
    void onSave(name);
  };

  return (
    <form onSubmit={submit}>
      <DialogHeader>
        <DialogTitle>保存配置</DialogTitle>
      </DialogHeader>
      <label className="library-dialog__field">
        <span className="library-dialog__label">配置名称</span>
        <Input placeholder="输入配置名称" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
      </label>
      <DialogFooter>
        <Button variant="secondary" onClick={onCancel}>
          取消
        </Button>
        <Button type="submit">
          <Save />
          保存
        </Button>
      </DialogFooter>
    </form>
  );
}
