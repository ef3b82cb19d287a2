import { cx } from "../../lib/cx";
import type { LoadSummary } from "../../types/load";
import {
  PERCENTILE_COLUMNS,
  errorSampleRows,
  outcomeRows,
  percentileRows,
  refusedRows,
  summaryFacts,
} from "./loadSummary";

// The summary of a finished or stopped run: its figures, the percentiles,
// the outcomes, the statuses the server refused with and the connection
// errors seen.
export function LoadSummaryTables({ summary }: { summary: LoadSummary }) {
  const refused = refusedRows(summary);
  const samples = errorSampleRows(summary);
  return (
    <div className="load-summary">
      <dl className="load-facts" aria-label="压测概要">
        {summaryFacts(summary).map((f) => (
          <div key={f.label} className="load-facts__item">
            <dt>{f.label}</dt>
            <dd>{f.value}</dd>
          </div>
        ))}
      </dl>

      <table className="load-table" aria-label="耗时分位">
        <caption>耗时分位（毫秒）</caption>
        <thead>
          <tr>
            <th scope="col">阶段</th>
            {PERCENTILE_COLUMNS.map((c) => (
              <th key={c.key} scope="col">
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {percentileRows(summary).map((row) => (
            <tr key={row.metric}>
              <th scope="row">{row.label}</th>
              {row.cells.map((cell, i) => (
                <td key={PERCENTILE_COLUMNS[i].key}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>

      <div className="load-summary__pair">
        <table className="load-table" aria-label="结果">
          <caption>结果</caption>
          <thead>
            <tr>
              <th scope="col">结果</th>
              <th scope="col">次数</th>
              <th scope="col">占比</th>
            </tr>
          </thead>
          <tbody>
            {outcomeRows(summary).map((row) => (
              <tr key={row.outcome} className={cx("load-outcome", row.count > 0 && `load-outcome--${row.outcome}`)}>
                <th scope="row">{row.label}</th>
                <td>{row.count}</td>
                <td>{row.share}</td>
              </tr>
            ))}
          </tbody>
        </table>

        {refused.length > 0 && (
          <table className="load-table" aria-label="握手被拒的状态码">
            <caption>握手被拒的状态码</caption>
            <thead>
              <tr>
                <th scope="col">状态码</th>
                <th scope="col">次数</th>
              </tr>
            </thead>
            <tbody>
              {refused.map((row) => (
                <tr key={row.status}>
                  <th scope="row">{row.status}</th>
                  <td>{row.count}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>

      {samples.length > 0 && (
        <table className="load-table load-table--samples" aria-label="连接错误示例">
          <caption>连接错误示例</caption>
          <thead>
            <tr>
              <th scope="col">错误</th>
              <th scope="col">次数</th>
            </tr>
          </thead>
          <tbody>
            {samples.map((s) => (
              <tr key={s.text}>
                <td className="load-table__text">{s.text}</td>
                <td>{s.count}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
