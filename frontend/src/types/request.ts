// The request model and the library records as the application sends and
// receives them. Members the application may leave out are optional.
import type { JsonObject } from "../components/json-editor/jsonFields";
import type { EndCondition, Expectation } from "./run";

export interface PayloadItem {
  compress: string;
  format: string;
  text: string;
  encoding: string;
  status: number;
}

export type PayloadMap = Record<string, PayloadItem>;

export interface RequestConfig {
  headers: JsonObject;
  parameters: JsonObject;
  payload: PayloadMap;
}

// What the application may answer: an absent map arrives as null.
export interface RequestConfigWire {
  headers?: JsonObject | null;
  parameters?: JsonObject | null;
  payload?: PayloadMap | null;
}

export interface SystemConfig {
  appID: string;
  apiKey: string;
  apiSecret: string;
}

export interface HistoryRequest {
  id?: string;
  name?: string;
  timestamp?: number;
  config?: RequestConfigWire | null;
  userConfig?: Partial<SystemConfig> | null;
  path?: string;
  scope?: string;
  starred?: boolean;
  // The id of the environment active when it was sent; absent when none was.
  environment?: string;
}

// One page of the history (GetHistoryPage): the entries asked for, newest
// first, and how many entries match in all.
export interface HistoryPage {
  total: number;
  entries: HistoryRequest[] | null;
}

export interface CollectionRecord {
  path?: string;
  config?: RequestConfigWire | null;
  systemConfig?: Partial<SystemConfig> | null;
  // The id of the environment active when it was saved; absent when none was.
  environment?: string;
  // What a run checks in its replies; each left out when empty.
  expect?: Expectation[] | null;
  end?: EndCondition | null;
  timeoutMs?: number;
}

export interface CollectionNode {
  id: string;
  name: string;
  type: string; // "folder" or "request"
  children?: CollectionNode[] | null;
  request?: CollectionRecord | null;
  createdAt?: number;
  updatedAt?: number;
}

export interface CollectionRequestPayload {
  name: string;
  path: string;
  config: RequestConfig;
  systemConfig: SystemConfig;
  environment?: string;
  expect?: Expectation[];
  end?: EndCondition | null;
  timeoutMs?: number;
}

export interface ConfigItem {
  id?: string;
  name?: string;
  timestamp?: number;
  config?: Partial<SystemConfig> | null;
}

export interface ReplayRequest {
  sid?: string;
  title?: string;
  config?: RequestConfigWire | null;
  systemConfig?: Partial<SystemConfig> | null;
}

// Takes the three parts of an answer, an absent one as an empty object.
export function requestConfigOf(wire: RequestConfigWire | null | undefined): RequestConfig {
  return {
    headers: wire?.headers ?? {},
    parameters: wire?.parameters ?? {},
    payload: wire?.payload ?? {},
  };
}
