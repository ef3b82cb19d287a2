import { Download, MessageSquare } from "lucide-react";
import { useCallback, useState } from "react";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { EmptyState } from "../../components/ui/empty-state";
import { Select } from "../../components/ui/select";
import { useWorkbenchStore } from "../../stores/workbench";
import { MessageRow } from "./MessageRow";
import { useFrameMessages } from "./useFrameMessages";
import {
  FILTER_OPTIONS,
  STATUS_BADGES,
  exportFileName,
  exportText,
  filterMessages,
  type MessageFilter,
} from "./messageLog";
import { VirtualRows } from "./VirtualRows";

// One collapsed row: its 32 px line and the border; open rows are measured.
const ROW_HEIGHT = 34;
const ROW_GAP = 4;
const LIST_PADDING = 8;

function saveTextFile(name: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy by the next turn of the event loop.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// The message log. The filter and the open rows are the log's own: they
// start afresh whenever the workbench is shown again.
export function MessageLog() {
  const messages = useFrameMessages();
  const status = useWorkbenchStore((s) => s.connectionStatus);
  const [filter, setFilter] = useState<MessageFilter>("ALL");
  // Open rows are kept by their position in the filtered list.
  const [openRows, setOpenRows] = useState<ReadonlySet<number>>(() => new Set());

  const shown = filterMessages(messages, filter);
  const statusBadge = STATUS_BADGES[status];
  const now = new Date();

  const toggle = useCallback(
    (index: number) =>
      setOpenRows((prev) => {
        const next = new Set(prev);
        if (next.has(index)) next.delete(index);
        else next.add(index);
        return next;
      }),
    [],
  );

  return (
    <div className="msg-log">
      <div className="msg-log__top">
        <div className="msg-log__status">
          <Badge variant={statusBadge.variant}>{statusBadge.label}</Badge>
          <span className="msg-log__count">{`${messages.length} 条消息`}</span>
        </div>
        <div className="msg-log__tools">
          <Select
            aria-label="消息类型"
            className="msg-log__filter"
            value={filter}
            options={FILTER_OPTIONS}
            onValueChange={(v) => setFilter(v as MessageFilter)}
          />
          <Button
            variant="ghost"
            size="icon"
            className="msg-log__export"
            aria-label="导出消息"
            disabled={messages.length === 0}
            onClick={() => saveTextFile(exportFileName(), exportText(messages))}
          >
            <Download />
          </Button>
        </div>
      </div>
      {shown.length === 0 ? (
        <EmptyState icon={MessageSquare} caption="暂无消息" className="msg-log__empty" />
      ) : (
        <VirtualRows
          className="msg-log__list"
          label="消息列表"
          count={shown.length}
          estimatedHeight={ROW_HEIGHT}
          gap={ROW_GAP}
          padding={LIST_PADDING}
          layoutKey={filter}
          scrollToEndKey={messages.length}
          renderRow={(index, measureRef, top) => (
            <MessageRow
              key={index}
              entry={shown[index]}
              index={index}
              top={top}
              open={openRows.has(index)}
              now={now}
              onToggle={toggle}
              measureRef={measureRef}
            />
          )}
        />
      )}
    </div>
  );
}
