import { ShieldQuestion } from "lucide-react";
import { memo, useState } from "react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { diffLines } from "../../lib/lineDiff";
import { useAgentStore } from "../../stores/agent";
import type { PermissionRequest } from "../../types/agent";
import { describeToolUse, type ToolUseView } from "./permissionView";

export interface PermissionCardProps {
  request: PermissionRequest;
}

// One question of the agent in the chat: the tool and what it will do, and
// the user's answer. The turn waits for it as long as it takes.
export const PermissionCard = memo(function PermissionCard({ request }: PermissionCardProps) {
  const answerPermission = useAgentStore((s) => s.answerPermission);
  const [reason, setReason] = useState("");
  const [answering, setAnswering] = useState(false);
  const view = describeToolUse(request.toolName, request.input);
  const answer = (decision: "allow" | "allow_session" | "deny") => {
    setAnswering(true);
    void answerPermission(request.sessionId, request.requestId, decision, reason.trim());
  };
  return (
    <div className="permission-card" role="group" aria-label={`权限请求 ${request.toolName}`}>
      <div className="permission-card__head">
        <ShieldQuestion aria-hidden />
        <span className="permission-card__title">{request.title || `Agent 请求使用 ${request.toolName}`}</span>
        <span className="permission-card__tool">{request.toolName}</span>
      </div>
      <ToolUse view={view} />
      {request.decisionReason && <p className="permission-card__note">原因：{request.decisionReason}</p>}
      {request.blockedPath && <p className="permission-card__note">涉及路径：{request.blockedPath}</p>}
      <div className="permission-card__actions">
        <Button size="sm" disabled={answering} onClick={() => answer("allow")}>
          允许
        </Button>
        <Button
          size="sm"
          variant="secondary"
          disabled={answering}
          title={view.kind === "bash" ? "本会话内不再询问这条命令" : `本会话内不再询问 ${request.toolName}`}
          onClick={() => answer("allow_session")}
        >
          本会话始终允许
        </Button>
        <Input
          className="permission-card__reason"
          aria-label="拒绝理由"
          placeholder="拒绝理由（可选，会告知 Agent）"
          value={reason}
          disabled={answering}
          onChange={(e) => setReason(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) answer("deny");
          }}
        />
        <Button size="sm" variant="destructive" disabled={answering} onClick={() => answer("deny")}>
          拒绝
        </Button>
      </div>
    </div>
  );
});

function ToolUse({ view }: { view: ToolUseView }) {
  switch (view.kind) {
    case "bash":
      return (
        <div className="permission-card__body">
          {view.description && <p className="permission-card__note">{view.description}</p>}
          <pre className="permission-card__code" aria-label="命令">
            {view.command}
          </pre>
        </div>
      );
    case "edit":
      return (
        <div className="permission-card__body">
          <p className="permission-card__path" aria-label="文件">
            {view.path}
            {view.replaceAll && <span className="permission-card__flag">全部替换</span>}
          </p>
          {view.edits.map((edit, i) => (
            <EditDiff key={i} before={edit.before} after={edit.after} />
          ))}
        </div>
      );
    case "write":
      return (
        <div className="permission-card__body">
          <p className="permission-card__path" aria-label="文件">
            {view.path}
          </p>
          <pre className="permission-card__code" aria-label="内容">
            {view.content}
          </pre>
        </div>
      );
    default:
      return (
        <div className="permission-card__body">
          <pre className="permission-card__code" aria-label="参数">
            {view.text}
          </pre>
        </div>
      );
  }
}

// The lines an edit removes and adds, with the lines around them.
function EditDiff({ before, after }: { before: string; after: string }) {
  const diff = diffLines(before, after);
  return (
    <div className="permission-diff" aria-label="修改">
      {diff.lines.map((line, i) => (
        <div key={i} className={`permission-diff__line permission-diff__line--${line.kind}`}>
          <span className="permission-diff__sign" aria-hidden>
            {line.kind === "added" ? "+" : line.kind === "removed" ? "-" : " "}
          </span>
          <span className="permission-diff__text">{line.text}</span>
        </div>
      ))}
    </div>
  );
}
