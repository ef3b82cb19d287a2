import { Clock, History, Link, RefreshCw, Star, Trash2 } from "lucide-react";
import { useEffect, useState, type MouseEvent } from "react";
import { errorText } from "../../bridge";
import { useConfirm } from "../../components/feedback/confirm-dialog";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { EmptyState } from "../../components/ui/empty-state";
import { Input } from "../../components/ui/input";
import { cx } from "../../lib/cx";
import { HISTORY_TIME, relativeTime } from "../../lib/relativeTime";
import { useLibraryStore } from "../../stores/library";
import { useWorkbenchStore } from "../../stores/workbench";
import type { HistoryRequest } from "../../types/request";
import { environmentHint } from "./environmentHint";
import { SCOPE_CHIPS, filterHistory, type HistoryScope } from "./historyView";

const UNNAMED = "未命名";

// The requests sent so far, newest first as the application orders them.
export function HistoryPanel() {
  const activeRequestId = useWorkbenchStore((s) => s.activeRequestId);
  const loadRequest = useWorkbenchStore((s) => s.loadRequest);
  const toast = useToast();
  const confirm = useConfirm();
  const list = useLibraryStore((s) => s.history);
  const loading = useLibraryStore((s) => s.historyLoading);
  const loadHistory = useLibraryStore((s) => s.loadHistory);
  const setHistoryStarred = useLibraryStore((s) => s.setHistoryStarred);
  const deleteHistoryRequest = useLibraryStore((s) => s.deleteHistoryRequest);
  const [search, setSearch] = useState("");
  const [scope, setScope] = useState<HistoryScope>("all");

  // Each mount also hands the stars of an earlier page over, until that worked.
  useEffect(() => {
    void loadHistory(window.localStorage);
  }, [loadHistory]);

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
      await deleteHistoryRequest(entry.id);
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

  const shown = filterHistory(list, scope, search);
  const now = Date.now();

  return (
    <div className="panel">
      <div className="panel__header">
        <span className="panel__title">历史记录</span>
        <Badge>{shown.length}</Badge>
        <span className="panel__spacer" />
        <Button
          variant="ghost"
          size="icon-xs"
          className="panel__icon-btn"
          aria-label="刷新"
          disabled={loading}
          onClick={() => void loadHistory()}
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
      <div className="panel__body">
        {shown.length === 0 ? (
          <EmptyState icon={History} caption="暂无历史记录" />
        ) : (
          <ul className="history__list" aria-label="历史记录列表">
            {shown.map((entry, i) => (
              <li key={entry.id || `#${i}`}>
                <div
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
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
