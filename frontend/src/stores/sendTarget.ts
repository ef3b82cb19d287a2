// What a send connects to and writes: the request of the editor with its
// {{references}} resolved by the application under the active environment.
// A reference that does not resolve stops the send: it is never sent as
// written.
import { errorText } from "../bridge";
import { maskSecrets, undefinedVariablesMessage } from "../lib/references";
import { requestConfigOf, type RequestConfig, type SystemConfig } from "../types/request";
import { resolveRequest, secretValues, useEnvironmentsStore } from "./environments";

export interface SendTarget {
  url: string;
  credentials: SystemConfig;
  config: RequestConfig;
  // The URL as the message log shows it: resolved, secret values masked.
  shownUrl: string;
  // The id of the environment it was resolved under, "" for none.
  environment: string;
}

export type PreparedSend = { ok: true; target: SendTarget } | { ok: false; error: string };

export async function prepareSend(
  url: string,
  credentials: SystemConfig,
  config: RequestConfig,
): Promise<PreparedSend> {
  const environments = useEnvironmentsStore.getState();
  const environment = environments.activeId;
  let resolved;
  try {
    resolved = await resolveRequest(url, config, credentials);
  } catch (error) {
    return { ok: false, error: `发送失败: ${errorText(error)}` };
  }
  // Without the application nothing resolves; the connect that follows
  // reports that.
  if (!resolved) return { ok: true, target: { url, credentials, config, shownUrl: url, environment } };
  if (resolved.missing.length > 0) return { ok: false, error: undefinedVariablesMessage(resolved.missing) };
  return {
    ok: true,
    target: {
      url: resolved.url,
      credentials: { ...credentials, ...resolved.credentials },
      config: requestConfigOf(resolved.config),
      shownUrl: maskSecrets(resolved.url, secretValues(environments)),
      environment,
    },
  };
}
