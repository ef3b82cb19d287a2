import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Checkbox } from "../../components/ui/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { cx } from "../../lib/cx";
import { diffLines, sideBySide, type LineDiff, type SideBySideRow } from "../../lib/lineDiff";

export interface ComparedEntry {
  label: string;
  // The reply's text as an opened row shows it (detailOfEntry).
  text: string;
}

export interface CompareDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The earlier reply on the left.
  left: ComparedEntry | null;
  right: ComparedEntry | null;
}

// Two replies side by side, as a line diff of their JSON indented alike, so
// that only real differences show.
export function CompareDialog({ open, onOpenChange, left, right }: CompareDialogProps) {
  const [changesOnly, setChangesOnly] = useState(false);
  const [worked, setWorked] = useState<{
    left: ComparedEntry;
    right: ComparedEntry;
    diff: LineDiff;
    rows: SideBySideRow[];
  } | null>(null);
  // The diff is worked out after the dialog is drawn, so that opening it and
  // comparing two large replies are two short tasks rather than one long one.
  useEffect(() => {
    if (!open || !left || !right) return;
    const timer = setTimeout(() => {
      const diff = diffLines(left.text, right.text);
      setWorked({ left, right, diff, rows: sideBySide(diff) });
    }, 0);
    return () => clearTimeout(timer);
  }, [open, left, right]);
  const compared = open && worked && worked.left === left && worked.right === right ? worked : null;
  const rows = useMemo(
    () => (compared && changesOnly ? compared.rows.filter((r) => r.kind !== "same") : (compared?.rows ?? [])),
    [compared, changesOnly],
  );

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="compare-dialog" maxWidth="min(1280px, calc(100% - 32px))">
        <DialogHeader>
          <DialogTitle>对比消息</DialogTitle>
          <DialogDescription>
            {left && right ? `左: ${left.label}　右: ${right.label}` : "标记两条接收消息后对比"}
          </DialogDescription>
        </DialogHeader>
        {!compared && left && right && <p className="compare-dialog__waiting">正在对比...</p>}
        {compared && (
          <>
            <div className="compare-dialog__bar">
              <span className="compare-dialog__summary">
                <span className="compare-dialog__removed">{`-${compared.diff.removed}`}</span>
                <span className="compare-dialog__added">{`+${compared.diff.added}`}</span>
                {compared.diff.added + compared.diff.removed === 0 ? " 两条消息内容相同" : " 行"}
                {!compared.diff.exact && "（差异过多，中间部分整块显示）"}
              </span>
              <label className="compare-dialog__only">
                <Checkbox checked={changesOnly} onCheckedChange={(v) => setChangesOnly(v === true)} />
                只看差异
              </label>
            </div>
            <DiffRows rows={rows} />
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}

const LINE_HEIGHT = 20;
const OVERSCAN = 20;

// Only the lines in view are drawn: two replies of many thousand lines each
// open as fast as two short ones.
function DiffRows({ rows }: { rows: readonly SideBySideRow[] }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const read = () => setView({ top: el.scrollTop, height: el.clientHeight });
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Without a measured height (a page not laid out) a screenful is drawn.
  const height = view.height || 600;
  const first = Math.max(0, Math.floor(view.top / LINE_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((view.top + height) / LINE_HEIGHT) + OVERSCAN);
  const drawn: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const row = rows[i];
    drawn.push(
      <div
        key={i}
        role="row"
        className={cx("diff__row", `diff__row--${row.kind}`)}
        style={{ top: i * LINE_HEIGHT, height: LINE_HEIGHT }}
      >
        <DiffCell side={row.left} kind={row.kind === "changed" || row.kind === "removed" ? "removed" : undefined} />
        <DiffCell side={row.right} kind={row.kind === "changed" || row.kind === "added" ? "added" : undefined} />
      </div>,
    );
  }

  return (
    <div
      ref={scrollRef}
      className="diff"
      role="table"
      aria-label="差异"
      aria-rowcount={rows.length}
      onScroll={(e) => {
        const el = e.currentTarget;
        setView({ top: el.scrollTop, height: el.clientHeight });
      }}
    >
      <div className="diff__space" style={{ height: rows.length * LINE_HEIGHT }}>
        {drawn}
      </div>
    </div>
  );
}

function DiffCell({ side, kind }: { side: SideBySideRow["left"]; kind?: "removed" | "added" }) {
  return (
    <>
      <span role="cell" className={cx("diff__number", kind && `diff__number--${kind}`)}>
        {side?.number ?? ""}
      </span>
      <span
        role="cell"
        className={cx("diff__text", kind && side && `diff__text--${kind}`, !side && "diff__text--none")}
        title={side?.text}
      >
        {side?.text ?? ""}
      </span>
    </>
  );
}
