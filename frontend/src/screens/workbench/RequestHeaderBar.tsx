import { FilePlus, Loader2, Play, Plug, RotateCcw, Save } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { useWorkbenchStore } from "../../stores/workbench";
import { UNTITLED_REQUEST } from "../../stores/workbenchDefaults";
import { ReplayDialog } from "../library/ReplayDialog";
import { EnvironmentSelect } from "./EnvironmentSelect";
import { ReferenceMarks } from "./ReferenceMarks";
import { UrlField } from "./UrlField";

export const NEW_REQUEST = "新建请求";

export interface RequestHeaderBarProps {
  onSend: () => void;
  onDisconnect: () => void;
  onSave: () => void;
}

export function RequestHeaderBar({ onSend, onDisconnect, onSave }: RequestHeaderBarProps) {
  const requestTitle = useWorkbenchStore((s) => s.requestTitle);
  const currentPath = useWorkbenchStore((s) => s.currentPath);
  const setRequestTitle = useWorkbenchStore((s) => s.setRequestTitle);
  const newRequest = useWorkbenchStore((s) => s.newRequest);
  const status = useWorkbenchStore((s) => s.connectionStatus);
  const canSend = useWorkbenchStore(
    (s) => s.currentPath !== "" && s.systemConfig.apiKey !== "" && s.systemConfig.apiSecret !== "",
  );
  const [replayOpen, setReplayOpen] = useState(false);

  return (
    <div className="request-bar">
      <Input
        className="request-bar__title"
        aria-label="请求名称"
        placeholder={UNTITLED_REQUEST}
        value={requestTitle}
        onChange={(e) => setRequestTitle(e.target.value)}
      />
      <UrlField />
      <div className="request-bar__actions">
        <EnvironmentSelect />
        {/* The edited request stays until the user asks for a new one. */}
        <Button
          variant="secondary"
          size="icon-lg"
          aria-label={NEW_REQUEST}
          title={NEW_REQUEST}
          onClick={() => void newRequest()}
        >
          <FilePlus />
        </Button>
        <Button variant="secondary" size="lg" onClick={() => setReplayOpen(true)}>
          <RotateCcw />
          SID 复现
        </Button>
        {status === "connected" ? (
          <Button variant="destructive" size="lg" onClick={onDisconnect}>
            <Plug />
            断开
          </Button>
        ) : status === "connecting" ? (
          <Button variant="secondary" size="lg" disabled>
            <Loader2 className="tv-spin" />
            连接中
          </Button>
        ) : (
          <Button size="lg" disabled={!canSend} onClick={onSend}>
            <Play />
            发送
          </Button>
        )}
        <Button variant="secondary" size="lg" onClick={onSave}>
          <Save />
          保存
        </Button>
      </div>
      <ReferenceMarks text={currentPath} className="request-bar__refs" />
      <ReplayDialog open={replayOpen} onOpenChange={setReplayOpen} />
    </div>
  );
}
