import { Loader2, RotateCcw } from "lucide-react";
import { useState, type FormEvent } from "react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { useWorkbenchStore } from "../../stores/workbench";

// The form of the service's session ids.
export const SAMPLE_SID = "ovx0a1b2c3d@hf19c4e7a2b5d8e0f1";

export interface ReplayDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// Loads a request that the service logged under a session id into the
// editor. The URL in the field stays as it is.
export function ReplayDialog({ open, onOpenChange }: ReplayDialogProps) {
  const loadReplayRequest = useWorkbenchStore((s) => s.loadReplayRequest);
  const toast = useToast();
  // The SID typed last, offered again at the next opening.
  const [sid, setSid] = useState("");
  const [loading, setLoading] = useState(false);

  const load = async (e?: FormEvent) => {
    e?.preventDefault();
    if (loading) return;
    const trimmed = sid.trim();
    if (!trimmed) {
      toast.error("请输入 SID");
      return;
    }
    setLoading(true);
    try {
      const answer = await loadReplayRequest(trimmed);
      toast.success(`已加载: ${answer.sid || trimmed}`);
      onOpenChange(false);
    } catch (error) {
      toast.error(`加载失败: ${errorText(error)}`);
    } finally {
      setLoading(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent maxWidth="28rem" aria-describedby={undefined} className="library-dialog">
        <form onSubmit={(e) => void load(e)}>
          <DialogHeader>
            <DialogTitle>按 SID 复现</DialogTitle>
          </DialogHeader>
          <label className="library-dialog__field">
            <span className="library-dialog__label">SID</span>
            <input
              className="tv-input replay__input"
              placeholder={SAMPLE_SID}
              value={sid}
              onChange={(e) => setSid(e.target.value)}
              autoFocus
              autoComplete="off"
              spellCheck={false}
            />
          </label>
          <DialogFooter>
            <Button variant="secondary" disabled={loading} onClick={() => onOpenChange(false)}>
              取消
            </Button>
            <Button type="submit" disabled={loading}>
              {loading ? <Loader2 className="tv-spin" /> : <RotateCcw />}
              加载请求
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
