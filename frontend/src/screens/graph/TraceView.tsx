import type { EvalResponse } from "../../types/graph";

// The decisions an evaluation passed, in order, and the result it reached.
export function TraceView({ answer }: { answer: EvalResponse }) {
  const steps = (answer.trace ?? []).filter((step) => step.matched);
  if ((answer.trace ?? []).length === 0) {
    return <p className="graph-trace__hint">调整配置后点击"高亮路径"查看求值过程</p>;
  }
  return (
    <>
      <ol className="graph-trace">
        {steps.map((step, index) => (
          <li key={`${index}-${step.nodeId}`} className="graph-trace__step">
            <span className="graph-trace__number">{index + 1}</span>
            <span className="graph-trace__text">
              {step.nodeLabel}
              {step.resultKey && <span className="graph-trace__result"> → {step.resultKey}</span>}
            </span>
          </li>
        ))}
      </ol>
      {answer.finalResult && (
        <div className="graph-final" aria-label="最终结果">
          <div className="graph-final__title">{answer.finalResult.title}</div>
          <div className="graph-final__content">{answer.finalResult.content}</div>
        </div>
      )}
    </>
  );
}
