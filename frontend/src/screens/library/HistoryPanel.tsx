import { Clock, History, Link, RefreshCw, Star, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { errorText } from "../../bridge";
import { useConfirm } from "../../components/feedback/confirm-dialog";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { EmptyState } from "../../components/ui/empty-state";
import { Input } from "../../components/ui/input";
import { cx } from "../../lib/cx";
import { HISTORY_TIME, relativeTime } from "../../lib/relativeTime";
import { useRowHeights } from "../../lib/useRowHeights";
import { useLibraryStore } from "../../stores/library";
import { useWorkbenchStore } from "../../stores/workbench";
import type { HistoryRequest } from "../../types/request";
import { environmentHint } from "./environmentHint";
import { HISTORY_PAGE_SIZE, SCOPE_CHIPS, pagesOf, rowWindow, scopeArgument, type HistoryScope } from "./historyView";

const UNNAMED = "未命名";
// Every card has the same height (one line each, cut short with an
// ellipsis); until one is measured, this is assumed.
const ESTIMATED_CARD_HEIGHT = 82;
const CARD_GAP = 6;
const OVERSCAN = 4;
// Typing waits this long before the application is asked to search.
const SEARCH_PAUSE_MS = 200;

function readIndex(el: HTMLElement): number | undefined {
  const index = Number(el.dataset.index);
  return Number.isNaN(index) ? undefined : index;
}

// The requests sent so far, newest first as the application orders them.
// Only the cards in view are drawn, and only their pages are asked for.
export function HistoryPanel() {
  const activeRequestId = useWorkbenchStore((s) => s.activeRequestId);
  const loadRequest = useWorkbenchStore((s) => s.loadRequest);
  const toast = useToast();
  const confirm = useConfirm();
  const view = useLibraryStore((s) => s.historyView);
  const loading = useLibraryStore((s) => s.historyLoading);
  const showHistory = useLibraryStore((s) => s.showHistory);
  const loadHistoryPages = useLibraryStore((s) => s.loadHistoryPages);
  const refreshHistory = useLibraryStore((s) => s.refreshHistory);
  const setHistoryStarred = useLibraryStore((s) => s.setHistoryStarred);
  const deleteHistoryEntry = useLibraryStore((s) => s.deleteHistoryEntry);
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  const [scope, setScope] = useState<HistoryScope>("all");
  const scrollRef = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState({ top: 0, height: 0 });
  const { heights, measured, measureRef } = useRowHeights(readIndex);

  // The search goes to the application once typing pauses.
  useEffect(() => {
    const timer = setTimeout(() => setQuery(search), SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [search]);

  // The scope and search first, so that the refresh of a mount asks for
  // the list the panel shows. Each mount also hands the stars of an earlier
  // page over, until that worked.
  const mounted = useRef(false);
  useEffect(() => {
    showHistory(scopeArgument(scope), query);
    if (!mounted.current) {
      mounted.current = true;
      void refreshHistory(window.localStorage);
    }
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [scope, query, showHistory, refreshHistory]);

  const readViewport = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    setViewport((v) =>
      v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight },
    );
  }, []);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    readViewport();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(readViewport);
    observer.observe(el);
    return () => observer.disconnect();
  }, [readViewport]);

  // `measured` stands for the contents of the heights map.
  const cardHeight = useMemo(() => heights.current.values().next().value ?? ESTIMATED_CARD_HEIGHT, [measured]);
  const stride = cardHeight + CARD_GAP;
  const total = view.total ?? 0;
  const rows = rowWindow(viewport.top, viewport.height, stride, total, OVERSCAN);
  const wantedPages = pagesOf(rows).join(",");

  useEffect(() => {
    // With no row to draw, page 0 still answers the total.
    const pages = wantedPages === "" ? [0] : wantedPages.split(",").map(Number);
    void loadHistoryPages(pages);
  }, [wantedPages, view.generation, view.scope, view.query, loadHistoryPages]);

  const toggleStar = async (entry: HistoryRequest, e: MouseEvent) => {
    e.stopPropagation();
    if (!entry.id) return;
    try {
      await setHistoryStarred(entry.id, !entry.starred);
    } catch (error) {
      toast.error(`操作失败: ${errorText(error)}`);
    }
  };

  const remove = async (entry: HistoryRequest, e: MouseEvent) => {
    e.stopPropagation();
    if (!entry.id) {
      toast.error("删除失败: 缺少历史记录 ID");
      return;
    }
    const ok = await confirm({
      title: "删除历史记录",
      description: `确定删除 "${entry.name || UNNAMED}" 吗？`,
      variant: "destructive",
    });
    if (!ok) return;
    try {
      await deleteHistoryEntry(entry.id);
      toast.success("已删除");
    } catch (error) {
      toast.error(`删除失败: ${errorText(error)}`);
    }
  };

  const open = (entry: HistoryRequest) => {
    loadRequest({
      id: entry.id,
      name: entry.name,
      path: entry.path,
      config: entry.config,
      userConfig: entry.userConfig,
    });
    toast.success(`已加载: ${entry.name ?? ""}`);
    const hint = environmentHint(entry.environment);
    if (hint) toast.info(hint);
  };

  const now = Date.now();
  const cards = [];
  for (let i = rows.first; i < rows.last; i++) {
    const entry = view.pages[Math.floor(i / HISTORY_PAGE_SIZE)]?.entries[i % HISTORY_PAGE_SIZE];
    const top = i * stride;
    if (!entry) {
      // Its page is on its way: a card's worth of room.
      cards.push(
        <li key={`#${i}`} className="history__row" style={{ top, height: cardHeight }} aria-hidden>
          <div className="history__card history__card--pending" />
        </li>,
      );
      continue;
    }
    cards.push(
      <li key={entry.id || `#${i}`} className="history__row" style={{ top }}>
        <div
          ref={measureRef}
          data-index={i}
          role="button"
          tabIndex={0}
          className={cx(
            "history__card",
            entry.id !== undefined && entry.id === activeRequestId && "history__card--active",
          )}
          onClick={() => open(entry)}
          onKeyDown={(e) => {
            if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
              e.preventDefault();
              open(entry);
            }
          }}
        >
          <div className="history__line">
            <span className="history__name">{entry.name || UNNAMED}</span>
            <Button
              variant="ghost"
              size="icon-2xs"
              className={cx("history__icon", "history__star", entry.starred && "history__star--on")}
              aria-label={entry.starred ? "取消星标" : "星标"}
              aria-pressed={!!entry.starred}
              onClick={(e) => void toggleStar(entry, e)}
            >
              <Star fill={entry.starred ? "currentColor" : "none"} />
            </Button>
            <Button
              variant="ghost"
              size="icon-2xs"
              className="history__icon history__delete"
              aria-label="删除"
              onClick={(e) => void remove(entry, e)}
            >
              <Trash2 />
            </Button>
          </div>
          <div className="history__meta history__path">
            <Link aria-hidden />
            <span>{entry.path || "-"}</span>
          </div>
          <div className="history__meta">
            <Clock aria-hidden />
            <span>{relativeTime((entry.timestamp ?? 0) * 1000, now, HISTORY_TIME)}</span>
            <span className="panel__spacer" />
            {entry.scope === "public" ? <Badge variant="primary">公共</Badge> : <Badge>本地</Badge>}
          </div>
        </div>
      </li>,
    );
  }

  return (
    <div className="panel">
      <div className="panel__header">
        <span className="panel__title">历史记录</span>
        <Badge>{total}</Badge>
        <span className="panel__spacer" />
        <Button
          variant="ghost"
          size="icon-xs"
          className="panel__icon-btn"
          aria-label="刷新"
          disabled={loading}
          onClick={() => void refreshHistory()}
        >
          <RefreshCw className={cx(loading && "tv-spin")} />
        </Button>
      </div>
      <Input
        className="panel__search"
        aria-label="搜索历史"
        placeholder="搜索..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="history__chips" role="radiogroup" aria-label="范围">
        {SCOPE_CHIPS.map((chip) => (
          <button
            key={chip.value}
            type="button"
            role="radio"
            aria-checked={scope === chip.value}
            className={cx("history__chip", scope === chip.value && "history__chip--active")}
            onClick={() => setScope(chip.value)}
          >
            {chip.label}
          </button>
        ))}
      </div>
      <div ref={scrollRef} className="panel__body history__scroll" onScroll={readViewport}>
        {view.total === 0 ? (
          <EmptyState icon={History} caption="暂无历史记录" />
        ) : (
          <ul
            className="history__list"
            aria-label="历史记录列表"
            style={{ height: Math.max(0, total * stride - CARD_GAP) }}
          >
            {cards}
          </ul>
        )}
      </div>
    </div>
  );
}
