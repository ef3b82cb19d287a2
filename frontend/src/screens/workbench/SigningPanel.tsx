import { Copy, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { callBackend, errorText } from "../../bridge";
import { Button } from "../../components/ui/button";
import { useWorkbenchStore } from "../../stores/workbench";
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
  | { state: "ready"; inspection: SignedUrlInspection }
  | { state: "unavailable" }
  | { state: "failed"; error: string };

// The secret is shown only as being there or not, never its length.
export function maskedSecret(secret: string): string {
  return secret === "" ? "（空）" : "••••••••";
}

// The "签名" tab: the signing of the URL in the field with the credentials
// in use, redone whenever either changes and whenever the tab is shown, so
// the date is the current one.
export function SigningPanel() {
  const url = useWorkbenchStore((s) => s.currentPath);
  const apiKey = useWorkbenchStore((s) => s.systemConfig.apiKey);
  const apiSecret = useWorkbenchStore((s) => s.systemConfig.apiSecret);
  const [inspected, setInspected] = useState<Inspected>({ state: "waiting" });
  const [resigns, setResigns] = useState(0);

  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      callBackend<SignedUrlInspection>("InspectSignedUrl", [url, apiKey, apiSecret], { silent: true }).then(
        (answer) => {
          if (current) setInspected(answer ? { state: "ready", inspection: answer } : { state: "unavailable" });
        },
        (error: unknown) => {
          if (current) setInspected({ state: "failed", error: errorText(error) });
        },
      );
    }, RESIGN_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [url, apiKey, apiSecret, resigns]);

  return (
    <div className="signing">
      <div className="signing__top">
        <span className="signing__title">连接签名</span>
        <Button variant="ghost" size="sm" onClick={() => setResigns((n) => n + 1)}>
          <RefreshCw />
          重新签名
        </Button>
      </div>
      <SigningBody inspected={inspected} apiKey={apiKey} apiSecret={apiSecret} />
    </div>
  );
}

function SigningBody({ inspected, apiKey, apiSecret }: { inspected: Inspected; apiKey: string; apiSecret: string }) {
  if (inspected.state === "waiting") return <p className="signing__note">正在生成签名...</p>;
  if (inspected.state === "unavailable") return <p className="signing__note">应用未连接，无法生成签名</p>;
  if (inspected.state === "failed") {
    return <p className="signing__note signing__note--error">{`生成签名失败: ${inspected.error}`}</p>;
  }
  const { inspection } = inspected;
  const notSigned = inspection.unsigned || inspection.error;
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
            <dd>{inspection.host}</dd>
            <dt>Date</dt>
            <dd>{inspection.date}</dd>
            <dt>请求行</dt>
            <dd>{inspection.requestLine}</dd>
            <dt>ApiKey</dt>
            <dd>{apiKey === "" ? "（空）" : apiKey}</dd>
            <dt>ApiSecret</dt>
            <dd aria-label="ApiSecret（已隐藏）">{maskedSecret(apiSecret)}</dd>
          </dl>
          <SigningBlock title="签名原文" text={inspection.signedText} copyLabel="复制签名原文" />
          <SigningBlock title="Authorization（解码后）" text={inspection.authorization} wrap />
        </>
      )}
      <SigningBlock title="最终 URL" text={inspection.url} copyLabel="复制最终 URL" wrap />
    </>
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
