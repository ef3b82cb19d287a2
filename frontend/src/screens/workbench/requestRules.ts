// Rules of the request editor that do not depend on how it is drawn.
import type { JsonObject } from "../../components/json-editor/jsonFields";
import type { PayloadMap } from "../../types/request";
import { newPayloadItem } from "../../stores/workbenchDefaults";

export const SERVICE_NAME_PROMPT = "请输入 service 名称:";
export const INVALID_SERVICE_NAME = "名称只能包含字母、数字和下划线";

// The chosen credentials decide the "app_id" header: whenever an AppID is
// set, the header carries it, whatever an edit left there. Without an AppID
// the headers stay as they are. The same object comes back when nothing
// changes, so callers can tell.
export function withCredentialsAppId(headers: JsonObject, appID: string): JsonObject {
  if (!appID || headers.app_id === appID) return headers;
  return { ...headers, app_id: appID };
}

export type ServiceNameCheck = "cancel" | "invalid" | "ok";

export function checkServiceName(name: string | null): ServiceNameCheck {
  if (name === null || name === "") return "cancel";
  return /^[A-Za-z0-9_]+$/.test(name) ? "ok" : "invalid";
}

// A service of that name, new or existing, is set to a fresh item.
export function withNewService(payload: PayloadMap, name: string): PayloadMap {
  return { ...payload, [name]: newPayloadItem() };
}

export function withoutService(payload: PayloadMap, name: string): PayloadMap {
  const next = { ...payload };
  delete next[name];
  return next;
}

export function withServiceText(payload: PayloadMap, name: string, text: string): PayloadMap {
  const item = payload[name];
  if (!item) return payload;
  return { ...payload, [name]: { ...item, text } };
}
