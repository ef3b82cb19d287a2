import { Copy, RefreshCw } from "lucide-react";
import { Fragment, useEffect, useMemo, useState } from "react";
import { callBackend, errorText } from "../../bridge";
import { Button } from "../../components/ui/button";
import { isDynamicName, maskSecrets, undefinedVariablesMessage } from "../../lib/references";
import { resolveRequest, secretValues, useEnvironmentsStore, variablesInForce } from "../../stores/environments";
import { useWorkbenchStore } from "../../stores/workbench";
import type { Variable } from "../../types/environment";
import { useCopy } from "./useCopy";

// Every step of signing the connection URL, as the application answers it.
// The secret itself is never part of the answer.
export interface SignedUrlInspection {
  host: string;
  date: string;
  requestLine: string;
  signedText: string;
  authorization: string;
  url: string;
  unsigned: boolean;
  error?: string;
}

// Typing a URL changes it with every key; one signing per pause is enough.
const RESIGN_DELAY_MS = 150;

type Inspected =
  | { state: "waiting" }
  | { state: "ready"; inspection: SignedUrlInspection; apiKey: string; used: string[] }
  | { state: "missing"; missing: string[] }
  | { state: "unavailable" }
  | { state: "failed"; error: string };

// The secret is shown only as being there or not, never its length.
export function maskedSecret(secret: string): string {
  return secret === "" ? "（空）" : "••••••••";
}

// The "签名" tab: the signing of the URL in the field with the credentials
// in use, both with their {{references}} resolved under the active
// environment, redone whenever any of them changes and whenever the tab is
// shown, so the date is the current one. Secret values never show.
export function SigningPanel() {
  const url = useWorkbenchStore((s) => s.currentPath);
  const systemConfig = useWorkbenchStore((s) => s.systemConfig);
  const requestConfig = useWorkbenchStore((s) => s.requestConfig);
  const environments = useEnvironmentsStore((s) => s.environments);
  const activeId = useEnvironmentsStore((s) => s.activeId);
  const [inspected, setInspected] = useState<Inspected>({ state: "waiting" });
  const [resigns, setResigns] = useState(0);

  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      void (async () => {
        try {
          // Without the application nothing resolves, and the text is signed
          // as it is written.
          const resolved = await resolveRequest(url, requestConfig, systemConfig);
          if (resolved && resolved.missing.length > 0) {
            if (current) setInspected({ state: "missing", missing: resolved.missing });
            return;
          }
          const target = resolved
            ? { url: resolved.url, ...resolved.credentials }
            : { url, apiKey: systemConfig.apiKey, apiSecret: systemConfig.apiSecret };
          const answer = await callBackend<SignedUrlInspection>(
            "InspectSignedUrl",
            [target.url, target.apiKey, target.apiSecret],
            { silent: true },
          );
          if (!current) return;
          setInspected(
            answer
              ? { state: "ready", inspection: answer, apiKey: target.apiKey, used: resolved?.used ?? [] }
              : { state: "unavailable" },
          );
        } catch (error) {
          if (current) setInspected({ state: "failed", error: errorText(error) });
        }
      })();
    }, RESIGN_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // The environments decide what the references resolve to.
  }, [url, systemConfig, requestConfig, environments, activeId, resigns]);

  const secrets = useMemo(() => secretValues({ environments }), [environments]);
  const inForce = useMemo(() => variablesInForce({ environments, activeId }), [environments, activeId]);

  return (
    <div className="signing">
      <div className="signing__top">
        <span className="signing__title">连接签名</span>
        <Button variant="ghost" size="sm" onClick={() => setResigns((n) => n + 1)}>
          <RefreshCw />
          重新签名
        </Button>
      </div>
      <SigningBody inspected={inspected} apiSecret={systemConfig.apiSecret} secrets={secrets} inForce={inForce} />
    </div>
  );
}

function SigningBody({
  inspected,
  apiSecret,
  secrets,
  inForce,
}: {
  inspected: Inspected;
  apiSecret: string;
  secrets: string[];
  inForce: ReadonlyMap<string, Variable>;
}) {
  if (inspected.state === "waiting") return <p className="signing__note">正在生成签名...</p>;
  if (inspected.state === "unavailable") return <p className="signing__note">应用未连接，无法生成签名</p>;
  if (inspected.state === "failed") {
    return <p className="signing__note signing__note--error">{`生成签名失败: ${inspected.error}`}</p>;
  }
  if (inspected.state === "missing") {
    return (
      <p className="signing__note signing__note--error">{`${undefinedVariablesMessage(inspected.missing)}：无法签名`}</p>
    );
  }
  const { inspection, apiKey, used } = inspected;
  const notSigned = inspection.unsigned || inspection.error;
  const shown = (text: string) => maskSecrets(text, secrets);
  return (
    <>
      {inspection.unsigned && (
        <p className="signing__note signing__note--warning">ApiKey 与 ApiSecret 均为空：不签名，按原 URL 连接</p>
      )}
      {inspection.error && (
        <p className="signing__note signing__note--error">{`URL 无法解析（${inspection.error}）：不签名，按原 URL 连接`}</p>
      )}
      {!notSigned && (
        <>
          <dl className="signing__facts">
            <dt>Host</dt>
            <dd>{shown(inspection.host)}</dd>
            <dt>Date</dt>
            <dd>{inspection.date}</dd>
            <dt>请求行</dt>
            <dd>{shown(inspection.requestLine)}</dd>
            <dt>ApiKey</dt>
            <dd>{apiKey === "" ? "（空）" : shown(apiKey)}</dd>
            <dt>ApiSecret</dt>
            <dd aria-label="ApiSecret（已隐藏）">{maskedSecret(apiSecret)}</dd>
          </dl>
          <SigningBlock title="签名原文" text={shown(inspection.signedText)} copyLabel="复制签名原文" />
          <SigningBlock title="Authorization（解码后）" text={shown(inspection.authorization)} wrap />
        </>
      )}
      <SigningBlock title="最终 URL" text={shown(inspection.url)} copyLabel="复制最终 URL" wrap />
      {used.length > 0 && <UsedVariables names={used} inForce={inForce} />}
    </>
  );
}

// The variables the resolution used, with the values they stand for now:
// secrets masked, dynamic values drawn anew for every send.
function UsedVariables({ names, inForce }: { names: string[]; inForce: ReadonlyMap<string, Variable> }) {
  return (
    <section className="signing__block" aria-label="使用的变量">
      <div className="signing__block-top">
        <span className="signing__block-title">使用的变量</span>
      </div>
      <dl className="signing__facts signing__vars">
        {names.map((name) => {
          const variable = inForce.get(name);
          const value = isDynamicName(name)
            ? "（每次发送时生成）"
            : variable?.kind === "secret"
              ? maskedSecret(variable.value)
              : (variable?.value ?? "");
          return (
            <Fragment key={name}>
              <dt>{name}</dt>
              <dd>{value}</dd>
            </Fragment>
          );
        })}
      </dl>
    </section>
  );
}

function SigningBlock({
  title,
  text,
  copyLabel,
  wrap = false,
}: {
  title: string;
  text: string;
  copyLabel?: string;
  wrap?: boolean;
}) {
  const copy = useCopy();
  return (
    <section className="signing__block" aria-label={title}>
      <div className="signing__block-top">
        <span className="signing__block-title">{title}</span>
        {copyLabel && (
          <Button variant="ghost" size="sm" aria-label={copyLabel} onClick={() => void copy(text)}>
            <Copy />
            复制
          </Button>
        )}
      </div>
      <pre className={wrap ? "signing__text signing__text--wrap" : "signing__text"}>{text}</pre>
    </section>
  );
}
