import { cx } from "../../lib/cx";
import { CONTEXT_WARNING_SHARE, contextShare, formatTokens } from "./usageLabels";

export interface ContextMeterProps {
  // The input of the latest model request, cache included.
  tokens: number;
  // The window of the model that served it.
  window: number;
}

// How full the conversation's context is: amber from 80 % of the window, when
// the model will soon have to forget or compact.
export function ContextMeter({ tokens, window }: ContextMeterProps) {
  const share = contextShare(tokens, window);
  const percent = Math.round(share * 100);
  const warning = share >= CONTEXT_WARNING_SHARE;
  const label = `上下文 ${formatTokens(tokens)} / ${formatTokens(window)}（${percent}%）`;
  return (
    <div className={cx("context-meter", warning && "context-meter--warning")} title={label}>
      <span
        className="context-meter__track"
        role="meter"
        aria-label="上下文"
        aria-valuemin={0}
        aria-valuemax={window}
        aria-valuenow={tokens}
        aria-valuetext={label}
      >
        <span className="context-meter__bar" style={{ width: `${share * 100}%` }} />
      </span>
      <span className="context-meter__text">{percent}%</span>
    </div>
  );
}
