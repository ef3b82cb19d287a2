import { Download, GitCompareArrows, MessageSquare, Search, X } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { EmptyState } from "../../components/ui/empty-state";
import { Input } from "../../components/ui/input";
import { Select } from "../../components/ui/select";
import { downloadTextFile } from "../../lib/textFile";
import { useWorkbenchStore, type MessageEntry } from "../../stores/workbench";
import { CompareDialog, type ComparedEntry } from "./CompareDialog";
import { compileSearch } from "./logSearch";
import { MessageRow } from "./MessageRow";
import { useFrameMessages } from "./useFrameMessages";
import { useLogSelection } from "./useLogSelection";
import {
  FILTER_OPTIONS,
  STATUS_BADGES,
  detailOfEntry,
  displayTime,
  exportFileName,
  exportText,
  toggleMark,
  type LogMark,
  type MessageFilter,
} from "./messageLog";
import { formatMs, replyTimings } from "./timing";
import { VirtualRows } from "./VirtualRows";

// One collapsed row: its 32 px line and the border; open rows are measured.
const ROW_HEIGHT = 34;
const ROW_GAP = 4;
const LIST_PADDING = 8;

// The message log. The filter, the search, the open rows and the marks are
// the log's own: they start afresh whenever the workbench is shown again.
export function MessageLog() {
  const messages = useFrameMessages();
  const status = useWorkbenchStore((s) => s.connectionStatus);
  const [filter, setFilter] = useState<MessageFilter>("ALL");
  const [query, setQuery] = useState("");
  const search = useMemo(() => compileSearch(query), [query]);
  const selection = useLogSelection(messages, filter, search);
  const timings = useMemo(() => replyTimings(messages), [messages]);
  // Open rows are kept by entry, so a row stays open (and no other opens)
  // as the filter and the search change which rows are shown.
  const [openRows, setOpenRows] = useState<ReadonlySet<MessageEntry>>(() => new Set());
  // Marks name entries of the log as it is; a new send's log drops them.
  const [marks, setMarks] = useState<readonly LogMark[]>([]);
  const liveMarks = marks.filter((m) => messages[m.index] === m.entry);
  const [comparing, setComparing] = useState(false);

  const statusBadge = STATUS_BADGES[status];
  const now = new Date();
  const searching = search.kind === "text" || search.kind === "regex";

  const toggle = useCallback(
    (entry: MessageEntry) =>
      setOpenRows((prev) => {
        const next = new Set(prev);
        if (next.has(entry)) next.delete(entry);
        else next.add(entry);
        return next;
      }),
    [],
  );

  const [first, second] = [...liveMarks].sort((a, b) => a.index - b.index);
  const leftEntry = first?.entry;
  const rightEntry = second?.entry;
  const [leftIndex, rightIndex] = [first?.index ?? -1, second?.index ?? -1];
  // Kept while replies keep arriving, so the diff is worked out once.
  const compared = useMemo((): [ComparedEntry, ComparedEntry] | null => {
    if (!leftEntry || !rightEntry) return null;
    const label = (index: number, timestamp: string) => `#${index + 1} ${displayTime(timestamp)}`;
    return [
      { label: label(leftIndex, leftEntry.timestamp), text: detailOfEntry(leftEntry).text },
      { label: label(rightIndex, rightEntry.timestamp), text: detailOfEntry(rightEntry).text },
    ];
  }, [leftEntry, rightEntry, leftIndex, rightIndex]);

  return (
    <div className="msg-log">
      <div className="msg-log__top">
        <div className="msg-log__status">
          <Badge variant={statusBadge.variant}>{statusBadge.label}</Badge>
          <span className="msg-log__count">{`${messages.length} 条消息`}</span>
          {timings.latest && (
            <span className="msg-log__timing" aria-label="回复用时">
              {`首个回复 ${formatMs(timings.latest.firstMs)} · 最后回复 ${formatMs(timings.latest.lastMs)}`}
            </span>
          )}
        </div>
        <div className="msg-log__tools">
          <div className="msg-log__search">
            <Search className="msg-log__search-icon" aria-hidden />
            <Input
              className="msg-log__search-input"
              aria-label="搜索消息"
              aria-invalid={search.kind === "invalid"}
              placeholder="搜索内容、/正则/ 或 key.path"
              spellCheck={false}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            {query && (
              <Button
                variant="ghost"
                size="icon-3xs"
                className="msg-log__search-clear"
                aria-label="清除搜索"
                onClick={() => setQuery("")}
              >
                <X aria-hidden />
              </Button>
            )}
          </div>
          {searching && (
            <span className="msg-log__matches" aria-label="匹配数">{`${selection.count} / ${selection.total}`}</span>
          )}
          <Select
            aria-label="消息类型"
            className="msg-log__filter"
            value={filter}
            options={FILTER_OPTIONS}
            onValueChange={(v) => setFilter(v as MessageFilter)}
          />
          <Button
            variant="ghost"
            size="sm"
            className="msg-log__compare"
            aria-label="对比标记的消息"
            title="标记两条接收消息后对比"
            disabled={liveMarks.length !== 2}
            onClick={() => setComparing(true)}
          >
            <GitCompareArrows />
            {`对比 ${liveMarks.length}/2`}
          </Button>
          <Button
            variant="ghost"
            size="icon-xs"
            className="msg-log__export"
            aria-label="导出消息"
            disabled={messages.length === 0}
            onClick={() => downloadTextFile(exportFileName(), exportText(messages))}
          >
            <Download />
          </Button>
        </div>
      </div>
      {search.kind === "invalid" && (
        <div className="msg-log__search-error" role="alert">{`正则表达式无效: ${search.error}`}</div>
      )}
      {selection.count === 0 ? (
        <EmptyState
          icon={MessageSquare}
          caption={
            !selection.complete ? "正在搜索..." : searching && messages.length > 0 ? "没有匹配的消息" : "暂无消息"
          }
          className="msg-log__empty"
        />
      ) : (
        <VirtualRows
          className="msg-log__list"
          label="消息列表"
          count={selection.count}
          estimatedHeight={ROW_HEIGHT}
          gap={ROW_GAP}
          padding={LIST_PADDING}
          layoutKey={`${filter}\n${query}`}
          scrollToEndKey={messages.length}
          renderRow={(position, measureRef, top) => {
            const index = selection.entryIndex(position);
            const entry = messages[index];
            const isReply = entry.type === "RECEIVE";
            return (
              <MessageRow
                key={position}
                entry={entry}
                index={position}
                top={top}
                open={openRows.has(entry)}
                now={now}
                onToggle={toggle}
                measureRef={measureRef}
                search={search}
                sinceSendMs={timings.sinceSend[index]}
                marked={isReply ? liveMarks.some((m) => m.index === index) : undefined}
                onMark={isReply ? () => setMarks(toggleMark(liveMarks, { index, entry })) : undefined}
              />
            );
          }}
        />
      )}
      <CompareDialog
        open={comparing && compared !== null}
        onOpenChange={setComparing}
        left={compared?.[0] ?? null}
        right={compared?.[1] ?? null}
      />
    </div>
  );
}
