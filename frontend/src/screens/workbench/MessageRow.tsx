import { ChevronDown, ChevronRight, Copy } from "lucide-react";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import type { MessageEntry } from "../../stores/workbench";
import { TYPE_BADGES, detailOf, displayTime, previewOf } from "./messageLog";

export interface MessageRowProps {
  entry: MessageEntry;
  index: number;
  top: number;
  open: boolean;
  now: Date;
  onToggle: (index: number) => void;
  measureRef: (el: HTMLElement | null) => () => void;
}

export function MessageRow({ entry, index, top, open, now, onToggle, measureRef }: MessageRowProps) {
  const badge = TYPE_BADGES[entry.type] ?? TYPE_BADGES.INFO;
  return (
    <div
      ref={measureRef}
      role="listitem"
      data-index={index}
      className={`msg-row msg-row--${entry.type.toLowerCase()}`}
      style={{ top }}
    >
      <button type="button" className="msg-row__head" aria-expanded={open} onClick={() => onToggle(index)}>
        <Badge variant={badge.variant}>{badge.label}</Badge>
        <span className="msg-row__time">{displayTime(entry.timestamp, now)}</span>
        <span className="msg-row__preview">{previewOf(entry.content)}</span>
        {open ? (
          <ChevronDown className="msg-row__chevron" aria-hidden />
        ) : (
          <ChevronRight className="msg-row__chevron" aria-hidden />
        )}
      </button>
      {open && <MessageDetail content={entry.content} />}
    </div>
  );
}

function MessageDetail({ content }: { content: string }) {
  const toast = useToast();
  const detail = detailOf(content);

  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error("clipboard unavailable");
      await navigator.clipboard.writeText(detail.text);
      toast.success("已复制");
    } catch {
      toast.error("复制失败");
    }
  };

  return (
    <div className="msg-row__detail">
      <div className="msg-row__detail-top">
        <Button variant="ghost" size="sm" className="msg-row__copy" onClick={() => void copy()}>
          <Copy />
          复制
        </Button>
      </div>
      {detail.isJson ? (
        <pre className="msg-row__json">{detail.text}</pre>
      ) : (
        <div className="msg-row__text">{detail.text}</div>
      )}
    </div>
  );
}
