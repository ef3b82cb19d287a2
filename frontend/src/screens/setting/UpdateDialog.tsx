import { ArrowRight, CircleCheck, CircleSlash, CircleX, Download, LoaderCircle, RotateCcw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Progress } from "../../components/ui/progress";
import { useUpdateOfferStore } from "../../stores/updateOffer";
import { progressFigures, progressLine } from "./progressFigures";
import { UPDATE_CANCELLED, UPDATE_DIALOG_TITLES, canClose, isBusy, type UpdateDialogState } from "./updateMachine";
import { useUpdateFlow } from "./useUpdateFlow";
import "./setting.css";

const RESTART_MANUALLY = "请手动重启应用以完成更新";

// The update dialog, opened from the header through the update-offer store:
// to check (no record) or with a release already on offer.
export function UpdateDialog() {
  const open = useUpdateOfferStore((s) => s.open);
  const record = useUpdateOfferStore((s) => s.record);
  const closeOffer = useUpdateOfferStore((s) => s.close);
  const { state, check, offer, install, cancel, reset } = useUpdateFlow();
  const { info: toastInfo } = useToast();
  const phase = useRef(state.phase);
  phase.current = state.phase;

  useEffect(() => {
    if (!open) return;
    // A release announced while the dialog checks or installs waits: the
    // work under way keeps the dialog.
    if (isBusy(phase.current)) return;
    if (record) offer(record);
    else check();
  }, [open, record, offer, check]);

  const requestClose = () => {
    if (!canClose(phase.current)) return;
    reset();
    closeOffer();
  };

  const restartNow = () => {
    toastInfo(RESTART_MANUALLY);
    requestClose();
  };

  const closable = canClose(state.phase);

  return (
    <Dialog open={open} onOpenChange={(next) => !next && requestClose()}>
      <DialogContent maxWidth="28rem" aria-describedby={undefined} showClose={closable}>
        <DialogHeader>
          <DialogTitle>{UPDATE_DIALOG_TITLES[state.phase]}</DialogTitle>
        </DialogHeader>
        <div className="update-dialog__body">
          <UpdateBody state={state} />
        </div>
        <UpdateFooter
          phase={state.phase}
          onClose={requestClose}
          onInstall={install}
          onCancel={cancel}
          onRetry={check}
          onRestart={restartNow}
        />
      </DialogContent>
    </Dialog>
  );
}

function UpdateBody({ state }: { state: UpdateDialogState }) {
  switch (state.phase) {
    case "idle":
      return null;
    case "checking":
      return (
        <>
          <LoaderCircle className="update-dialog__icon update-dialog__icon--primary tv-spin" aria-hidden />
          <p className="update-dialog__lead">正在检查更新...</p>
        </>
      );
    case "not_available":
      return (
        <>
          <CircleCheck className="update-dialog__icon update-dialog__icon--success" aria-hidden />
          <p className="update-dialog__lead">当前已是最新版本</p>
          <p className="update-dialog__muted">版本: {state.currentVersion}</p>
        </>
      );
    case "available":
      return <ReleaseOffer state={state} />;
    case "downloading": {
      const figures = progressFigures(state.progress);
      return (
        <>
          <Download className="update-dialog__icon update-dialog__icon--primary" aria-hidden />
          <p className="update-dialog__lead">正在下载更新...</p>
          <Progress value={figures.percent} className="update-dialog__progress" />
          <p className="update-dialog__muted update-dialog__figures">{progressLine(figures)}</p>
        </>
      );
    }
    case "installing":
      return (
        <>
          <LoaderCircle className="update-dialog__icon update-dialog__icon--primary tv-spin" aria-hidden />
          <p className="update-dialog__lead">正在安装更新...</p>
          <p className="update-dialog__muted">请稍候,即将完成...</p>
        </>
      );
    case "ready":
      return (
        <>
          <CircleCheck className="update-dialog__icon update-dialog__icon--success" aria-hidden />
          <p className="update-dialog__lead">更新已准备就绪</p>
          <p className="update-dialog__muted">请重启应用以完成更新</p>
        </>
      );
    case "cancelled":
      return (
        <>
          <CircleSlash className="update-dialog__icon update-dialog__icon--muted" aria-hidden />
          <p className="update-dialog__lead">{UPDATE_CANCELLED}</p>
          <p className="update-dialog__muted">下载的文件已删除</p>
        </>
      );
    case "error":
      return (
        <>
          <CircleX className="update-dialog__icon update-dialog__icon--danger" aria-hidden />
          <p className="update-dialog__lead">更新失败</p>
          <div className="update-dialog__error" role="alert">
            {state.error}
          </div>
        </>
      );
  }
}

function ReleaseOffer({ state }: { state: UpdateDialogState }) {
  const info = state.info;
  return (
    <>
      <Download className="update-dialog__icon update-dialog__icon--primary" aria-hidden />
      <p className="update-dialog__lead">发现新版本</p>
      <div className="update-dialog__versions">
        <div className="update-dialog__version">
          <span className="update-dialog__version-label">当前版本</span>
          <span className="update-dialog__version-value">{info?.currentVersion}</span>
        </div>
        <ArrowRight className="update-dialog__arrow" aria-hidden />
        <div className="update-dialog__version">
          <span className="update-dialog__version-label">最新版本</span>
          <span className="update-dialog__version-value update-dialog__version-value--new">{info?.version}</span>
        </div>
      </div>
      {info?.releaseDate ? <p className="update-dialog__muted">发布日期: {info.releaseDate}</p> : null}
      {info?.notes ? (
        <div className="update-dialog__notes">
          <p className="update-dialog__notes-title">更新说明:</p>
          <pre className="update-dialog__notes-text">{info.notes}</pre>
        </div>
      ) : null}
    </>
  );
}

interface FooterProps {
  phase: UpdateDialogState["phase"];
  onClose: () => void;
  onInstall: () => void;
  onCancel: () => void;
  onRetry: () => void;
  onRestart: () => void;
}

function UpdateFooter({ phase, onClose, onInstall, onCancel, onRetry, onRestart }: FooterProps) {
  switch (phase) {
    case "downloading":
      return <CancelFooter onCancel={onCancel} />;
    case "not_available":
      return (
        <DialogFooter>
          <Button variant="secondary" onClick={onClose}>
            关闭
          </Button>
        </DialogFooter>
      );
    case "available":
      return (
        <DialogFooter>
          <Button variant="secondary" onClick={onClose}>
            稍后提醒
          </Button>
          <Button onClick={onInstall}>立即更新</Button>
        </DialogFooter>
      );
    case "ready":
      return (
        <DialogFooter>
          <Button variant="secondary" onClick={onClose}>
            稍后重启
          </Button>
          <Button onClick={onRestart}>立即重启</Button>
        </DialogFooter>
      );
    case "error":
    case "cancelled":
      return (
        <DialogFooter>
          <Button variant="secondary" onClick={onClose}>
            关闭
          </Button>
          <Button onClick={onRetry}>
            <RotateCcw />
            重试
          </Button>
        </DialogFooter>
      );
    default:
      return null;
  }
}

// "取消" while the download runs; pressed once, it waits for the
// application to end the download.
function CancelFooter({ onCancel }: { onCancel: () => void }) {
  const [asked, setAsked] = useState(false);
  return (
    <DialogFooter>
      <Button
        variant="secondary"
        disabled={asked}
        onClick={() => {
          setAsked(true);
          onCancel();
        }}
      >
        取消
      </Button>
    </DialogFooter>
  );
}
