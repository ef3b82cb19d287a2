import { ChevronDown, ChevronRight, Copy, GitCompareArrows, ListChecks } from "lucide-react";
import { useMemo } from "react";
import { Badge } from "../../components/ui/badge";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { cx } from "../../lib/cx";
import { useRunnerStore } from "../../stores/runner";
import type { MessageEntry } from "../../stores/workbench";
import { expectationsFromReply } from "./checks";
import { keyPathValueText } from "./keyPath";
import { keyPathValueOf, markedParts, matchRanges, previewParts, type LogSearch } from "./logSearch";
import { MarkedText } from "./MarkedText";
import { TYPE_BADGES, detailOfEntry, displayTime } from "./messageLog";
import { formatMs } from "./timing";
import { useCopy } from "./useCopy";

export interface MessageRowProps {
  entry: MessageEntry;
  // The row's position in the list as filtered, which the open state is kept by.
  index: number;
  top: number;
  open: boolean;
  now: Date;
  onToggle: (entry: MessageEntry) => void;
  measureRef: (el: HTMLElement | null) => () => void;
  search: LogSearch;
  // Milliseconds from the send this reply answers; NaN when there is none.
  sinceSendMs: number;
  // Only replies can be compared; undefined for other entries.
  marked?: boolean;
  onMark?: () => void;
}

export function MessageRow({
  entry,
  index,
  top,
  open,
  now,
  onToggle,
  measureRef,
  search,
  sinceSendMs,
  marked,
  onMark,
}: MessageRowProps) {
  const badge = TYPE_BADGES[entry.type] ?? TYPE_BADGES.INFO;
  const keyValue = keyPathValueOf(entry, search);
  const path = search.kind === "text" ? search.keyPath : null;
  return (
    <div
      ref={measureRef}
      role="listitem"
      data-index={index}
      className={cx("msg-row", `msg-row--${entry.type.toLowerCase()}`, marked && "msg-row--marked")}
      style={{ top }}
    >
      <div className="msg-row__line">
        <button type="button" className="msg-row__head" aria-expanded={open} onClick={() => onToggle(entry)}>
          <Badge variant={badge.variant}>{badge.label}</Badge>
          <span className="msg-row__time">{displayTime(entry.timestamp, now)}</span>
          {!Number.isNaN(sinceSendMs) && (
            <span className="msg-row__elapsed" title="距发送的时间">{`+${formatMs(sinceSendMs)}`}</span>
          )}
          {keyValue.found && path && (
            <span className="msg-row__keyval">
              <span className="msg-row__keyval-path">{keyPathLabel(path)}</span>
              <span className="msg-row__keyval-value">{keyPathValueText(keyValue.value)}</span>
            </span>
          )}
          <span className="msg-row__preview">
            <MarkedText parts={previewParts(entry.content, search)} />
          </span>
          {open ? (
            <ChevronDown className="msg-row__chevron" aria-hidden />
          ) : (
            <ChevronRight className="msg-row__chevron" aria-hidden />
          )}
        </button>
        {!onMark && <span className="msg-row__mark-space" aria-hidden />}
        {onMark && (
          <Button
            variant="ghost"
            size="icon-xs"
            className="msg-row__mark"
            aria-label={marked ? "取消对比标记" : "标记对比"}
            aria-pressed={marked}
            title={marked ? "取消对比标记" : "标记以对比"}
            onClick={onMark}
          >
            <GitCompareArrows aria-hidden />
          </Button>
        )}
      </div>
      {open && <MessageDetail entry={entry} search={search} />}
    </div>
  );
}

const keyPathLabel = (path: readonly (string | number)[]) =>
  path.map((step, i) => (typeof step === "number" ? `[${step}]` : i === 0 ? step : `.${step}`)).join("");

// Drawn again on every frame while replies arrive: the text and its
// matches are worked out once per entry and search.
function MessageDetail({ entry, search }: { entry: MessageEntry; search: LogSearch }) {
  const copy = useCopy();
  const toast = useToast();
  const detail = useMemo(() => detailOfEntry(entry), [entry]);
  const parts = useMemo(() => markedParts(detail.text, matchRanges(detail.text, search)), [detail, search]);
  const text = <MarkedText parts={parts} />;
  // A JSON reply's key values become expectations of the "断言" tab.
  const reply = entry.type === "RECEIVE" ? entry.json : undefined;
  const generate = () => {
    if (!reply) return;
    const made = expectationsFromReply(reply.value);
    useRunnerStore.getState().addExpectations(made);
    toast.success(`已生成 ${made.length} 条断言`);
  };

  return (
    <div className="msg-row__detail">
      <div className="msg-row__detail-top">
        {reply && (
          <Button variant="ghost" size="sm" className="msg-row__copy" onClick={generate}>
            <ListChecks />
            从此回复生成
          </Button>
        )}
        <Button variant="ghost" size="sm" className="msg-row__copy" onClick={() => void copy(detail.text)}>
          <Copy />
          复制
        </Button>
      </div>
      {detail.isJson ? <pre className="msg-row__json">{text}</pre> : <div className="msg-row__text">{text}</div>}
    </div>
  );
}
