// Starting values of the workbench: the endpoint presets and the request
// used when the application cannot give its own.
import { DEFAULT_HOSTS } from "../config";
import type { PayloadItem, RequestConfig } from "../types/request";

export interface EnvironmentOption {
  label: string;
  value: string;
  url: string;
}

export const ENDPOINT_PATH = "/v2.1/nevo/ws";

const endpoint = (host: string) => `ws://${host}${ENDPOINT_PATH}`;

// The same three hosts as the application's default endpoint options; the
// custom entry has no URL and is never offered as a suggestion.
export const ENVIRONMENT_OPTIONS: readonly EnvironmentOption[] = [
  { label: "Production", value: "prod", url: endpoint(DEFAULT_HOSTS.production) },
  { label: "Gray", value: "gray", url: endpoint(DEFAULT_HOSTS.test) },
  { label: "AutoTest", value: "autotest", url: endpoint(DEFAULT_HOSTS.development) },
  { label: "自定义", value: "custom", url: "" },
];

export const UNTITLED_REQUEST = "未命名请求";

export function newPayloadItem(): PayloadItem {
  return { compress: "raw", format: "plain", text: "", encoding: "utf8", status: 3 };
}

// A fresh copy each time, so that no caller shares it with another.
export function builtInDefaultRequest(): RequestConfig {
  return {
    headers: {
      app_id: "",
      uid: "Dunmere",
      schema_name: "1,11-gray-new",
      stmid: "Dunmere00001",
      status: 3,
      test: "Dunmere_test",
      scene: "halvecNew",
    },
    parameters: { nlp: { new_session: true } },
    payload: { text: newPayloadItem() },
  };
}
