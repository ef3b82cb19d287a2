import { PinOff } from "lucide-react";
import { Button } from "../../components/ui/button";
import { useGraphStore } from "../../stores/graph";
import type { TraceStep } from "../../types/graph";
import { compareTraces } from "./compareView";

function StepCell({ step }: { step: TraceStep | null }) {
  if (!step) return <td className="graph-compare__none">未经过</td>;
  return (
    <td>
      <span className="graph-compare__node">{step.nodeLabel}</span>
      <span className="graph-compare__rule">规则 {step.ruleIndex + 1}</span>
      {step.resultKey && <span className="graph-compare__result"> → {step.resultKey}</span>}
    </td>
  );
}

// The pinned evaluation against the current one: the decisions where they
// part, side by side.
export function CompareTrace() {
  const pinned = useGraphStore((s) => s.pinned);
  const evalResult = useGraphStore((s) => s.evalResult);
  const evalLoading = useGraphStore((s) => s.evalLoading);
  const unpin = useGraphStore((s) => s.unpin);
  if (!pinned) return null;
  const rows = evalResult ? compareTraces(pinned.answer.trace ?? [], evalResult.trace ?? []) : [];
  return (
    <section className="graph-compare" aria-label="对比">
      <div className="graph-coverage__head">
        <h3 className="graph-panel__trace-title">对比固定的求值</h3>
        <Button variant="ghost" size="sm" onClick={unpin}>
          <PinOff aria-hidden />
          结束对比
        </Button>
      </div>
      {!evalResult ? (
        <p className="graph-trace__hint">{evalLoading ? "正在求值..." : "修改配置后在此对比两次求值"}</p>
      ) : rows.length === 0 ? (
        <p className="graph-trace__hint">两次求值经过的决策相同</p>
      ) : (
        <table className="graph-compare__table" aria-label="不同的步骤">
          <thead>
            <tr>
              <th scope="col" className="graph-compare__head--pinned">
                固定的
              </th>
              <th scope="col" className="graph-compare__head--current">
                当前的
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr key={i}>
                <StepCell step={row.pinned} />
                <StepCell step={row.current} />
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
