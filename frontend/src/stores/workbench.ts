// The request workbench: the request being composed, the credentials and
// endpoint it goes to, the one connection opened by the last send, and the
// message log that its replies fill. The library panels share it.
//
// It lives as long as the page: the request being edited stays through
// screen switches, and the replies of its connection are recorded whatever
// screen is shown (the page's event router delivers them, see
// workbenchEventRoutes).
import { create } from "zustand";
import { EVENTS, RUNTIME_NAME, callBackend, errorText, isAvailable, type EventRoutes } from "../bridge";
import { errorDetails } from "../bridge/call";
import { explainRefusal, hostsOf, refusalOf, type HandshakeRefusal } from "../screens/workbench/handshakeRefusal";
import {
  requestConfigOf,
  type HistoryRequest,
  type ReplayRequest,
  type RequestConfig,
  type RequestConfigWire,
  type SystemConfig,
} from "../types/request";
import {
  ENVIRONMENT_OPTIONS,
  UNTITLED_REQUEST,
  builtInDefaultRequest,
  type EnvironmentOption,
} from "./workbenchDefaults";
import { prepareSend } from "./sendTarget";

export type MessageType = "INFO" | "SEND" | "RECEIVE" | "ERROR";
export type ConnectionStatus = "disconnected" | "connecting" | "connected";
export type LibraryTab = "collections" | "history" | "config" | "environments";

export interface MessageEntry {
  type: MessageType;
  content: string;
  timestamp: string;
  // Milliseconds on the page's steady clock when the entry was logged; for
  // a send, when the send began. Reply times are measured on it, as the
  // application's timestamps have whole seconds only.
  at?: number;
  // A JSON reply as it arrived, so that key paths read it without parsing
  // the text again.
  json?: { value: unknown };
}

export interface WsMessageEvent {
  connectionId?: string;
  type?: string;
  content?: unknown;
  timestamp?: string;
}

export interface WsErrorEvent {
  connectionId?: string;
  error?: string;
  timestamp?: string;
}

// A history entry, or a collection request shaped like one.
export type LoadableRequest = Pick<HistoryRequest, "id" | "name" | "path" | "config" | "userConfig">;

export const REPLAY_MISSING = "未获取到复现请求";

export interface WorkbenchState {
  requestTitle: string;
  environmentOptions: readonly EnvironmentOption[];
  currentPath: string;
  systemConfig: SystemConfig;
  requestConfig: RequestConfig;
  activeConnectionId: string;
  connectionStatus: ConnectionStatus;
  activeTab: LibraryTab;
  activeRequestId: string;
  messages: MessageEntry[];
}

export interface WorkbenchActions {
  setRequestTitle: (text: string) => void;
  setActiveTab: (id: LibraryTab) => void;
  setCurrentPath: (url: string) => void;
  updateSystemConfig: (part: Partial<SystemConfig>) => void;
  updateRequestConfig: (part: Partial<RequestConfig>) => void;
  addMessage: (entry: Partial<MessageEntry>) => void;
  clearMessages: () => void;
  // Puts the application's default request into the editor: once when the
  // page starts, and for a new request. A request changed while it loads
  // (typed, or loaded from the library) is kept.
  loadDefaultConfig: () => Promise<void>;
  // Starts a new request: the default request under the untitled name. The
  // URL, the credentials, the connection and its log stay.
  newRequest: () => Promise<void>;
  // The connection's events, as the event router delivers them.
  receiveMessage: (event: WsMessageEvent) => void;
  receiveError: (event: WsErrorEvent) => void;
  // Sends the request in the store to the URL in the store with the
  // credentials in the store, as they are when it is called.
  sendRequest: () => Promise<void>;
  disconnect: () => Promise<void>;
  loadRequest: (record: LoadableRequest) => void;
  loadReplayRequest: (sid: string) => Promise<ReplayRequest>;
  // Back to the state of a page just loaded.
  reset: () => void;
}

export type WorkbenchStore = WorkbenchState & WorkbenchActions;

export function initialState(): WorkbenchState {
  return {
    requestTitle: UNTITLED_REQUEST,
    environmentOptions: ENVIRONMENT_OPTIONS,
    currentPath: ENVIRONMENT_OPTIONS[0].url,
    systemConfig: { appID: "", apiKey: "", apiSecret: "" },
    requestConfig: { headers: {}, parameters: {}, payload: {} },
    activeConnectionId: "",
    connectionStatus: "disconnected",
    activeTab: "collections",
    activeRequestId: "",
    messages: [],
  };
}

export const pageClock = (): number => performance.now();

export function makeMessage(entry: Partial<MessageEntry>): MessageEntry {
  const made: MessageEntry = {
    type: entry.type ?? "INFO",
    content: entry.content ?? "",
    timestamp: entry.timestamp ?? new Date().toISOString(),
    at: entry.at ?? pageClock(),
  };
  if (entry.json) made.json = entry.json;
  return made;
}

// A JSON reply arrives parsed; it is shown as JSON text indented by two
// spaces. A text reply is shown as it came.
export function receivedContent(event: WsMessageEvent): string {
  if (event.type === "json") return JSON.stringify(event.content, null, 2) ?? "";
  return typeof event.content === "string" ? event.content : String(event.content ?? "");
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return errorText(error);
}

export const useWorkbenchStore = create<WorkbenchStore>()((set, get) => {
  // Each entry makes a new log for the screen to notice. A busy connection
  // adds thousands at a time, and copying with concat costs about a third of
  // what spreading does.
  const log = (entry: Partial<MessageEntry>) => set((s) => ({ messages: s.messages.concat(makeMessage(entry)) }));

  // Replies count only for the connection opened by the last send; those of
  // a connection it replaced are dropped.
  const isActive = (connectionId: string | undefined) => {
    const active = get().activeConnectionId;
    return active !== "" && connectionId === active;
  };

  const receiveMessage = (event: WsMessageEvent) => {
    if (!event || !isActive(event.connectionId)) return;
    log({
      type: "RECEIVE",
      content: receivedContent(event),
      timestamp: event.timestamp,
      json: event.type === "json" ? { value: event.content } : undefined,
    });
  };

  const receiveError = (event: WsErrorEvent) => {
    if (!event || !isActive(event.connectionId)) return;
    log({ type: "ERROR", content: `连接错误: ${event.error ?? ""}`, timestamp: event.timestamp });
    set({ connectionStatus: "disconnected", activeConnectionId: "" });
  };

  // Counts sends, so that the explanation of a refusal, which needs one more
  // call, is dropped when another send has started meanwhile.
  let sends = 0;

  // The second entry of a refused connection: what the server answered and
  // what that suggests. The signed host comes from the application, which
  // knows exactly what it signed.
  const explain = async (refusal: HandshakeRefusal, url: string, credentials: SystemConfig, send: number) => {
    let signedHost = "";
    try {
      const inspection = await callBackend<{ host?: string }>(
        "InspectSignedUrl",
        [url, credentials.apiKey, credentials.apiSecret],
        { silent: true },
      );
      signedHost = inspection?.host ?? "";
    } catch {
      // Without it the entry only lacks the host hint.
    }
    if (send !== sends) return;
    const serviceHosts = hostsOf(get().environmentOptions.map((o) => o.url));
    log({
      type: "ERROR",
      content: explainRefusal(refusal, {
        apiKey: credentials.apiKey,
        apiSecret: credentials.apiSecret,
        signedHost,
        serviceHosts,
      }),
    });
  };

  // Counts the changes of the request in the editor, so that a default
  // request that answers late does not overwrite what the user did meanwhile.
  let requestChanges = 0;
  const setRequest = (requestConfig: RequestConfig, also: Partial<WorkbenchState> = {}) => {
    requestChanges++;
    set({ ...also, requestConfig });
  };

  const loadDefaultConfig = async () => {
    const changes = requestChanges;
    let request: RequestConfig;
    try {
      const answer = await callBackend<RequestConfigWire>("GetDefaultRequestConfig", [], {
        fallback: builtInDefaultRequest(),
      });
      request = requestConfigOf(answer);
    } catch (error) {
      console.error("Failed to load default config:", error);
      request = builtInDefaultRequest();
    }
    if (changes === requestChanges) setRequest(request);
  };

  return {
    ...initialState(),

    setRequestTitle: (text) => set({ requestTitle: text }),
    setActiveTab: (id) => set({ activeTab: id }),
    setCurrentPath: (url) => set({ currentPath: url }),
    updateSystemConfig: (part) => set((s) => ({ systemConfig: { ...s.systemConfig, ...part } })),
    updateRequestConfig: (part) => setRequest({ ...get().requestConfig, ...part }),
    addMessage: log,
    clearMessages: () => set({ messages: [] }),

    loadDefaultConfig,

    newRequest: () => {
      // Counts as a change itself: a default load still running for an
      // earlier request would otherwise land on top of this one's.
      requestChanges++;
      set({ requestTitle: UNTITLED_REQUEST, activeRequestId: "" });
      return loadDefaultConfig();
    },

    receiveMessage,
    receiveError,

    sendRequest: async () => {
      // What is sent is fixed when the user sends; edits made while it
      // connects go with the next send.
      const { currentPath: url, systemConfig, requestConfig } = get();
      const send = ++sends;
      if (get().activeConnectionId) await get().disconnect();
      // Connected and written is the request with its references resolved;
      // the history keeps it as written.
      const prepared = await prepareSend(url, systemConfig, requestConfig);
      if (!prepared.ok) {
        log({ type: "ERROR", content: prepared.error });
        return;
      }
      const target = prepared.target;
      log({ type: "INFO", content: `正在连接到: ${target.shownUrl}` });
      set({ connectionStatus: "connecting" });
      try {
        if (!isAvailable()) throw new Error(`${RUNTIME_NAME} bindings not available`);
        const { apiKey, apiSecret } = target.credentials;
        const id = await callBackend<string>("ConnectWebSocket", [target.url, apiKey, apiSecret]);
        set({ activeConnectionId: id ?? "", connectionStatus: "connected" });
        log({ type: "INFO", content: `连接成功，连接ID: ${id}` });
        // Replies are timed from the moment the frame is handed over; one
        // may even arrive before this call answers.
        const sentAt = pageClock();
        await callBackend("SendWebSocketMessage", [id, target.config]);
        log({ type: "SEND", content: `已发送请求到: ${target.shownUrl}`, at: sentAt });
      } catch (error) {
        console.error("Failed to send request:", error);
        log({ type: "ERROR", content: `发送失败: ${errorText(error)}` });
        set({ connectionStatus: "disconnected", activeConnectionId: "" });
        const refusal = refusalOf(errorDetails(error));
        if (refusal) await explain(refusal, target.url, target.credentials, send);
        return;
      }
      // Recorded in the background: the send is done, and writing a long
      // history to disk is no reason to keep the page waiting.
      const title = get().requestTitle || UNTITLED_REQUEST;
      callBackend("SaveHistoryRequest", [title, requestConfig, systemConfig, url, "local", target.environment]).catch(
        (error) => console.error("Failed to save history:", error),
      );
    },

    disconnect: async () => {
      const id = get().activeConnectionId;
      if (!id) return;
      // Forgotten before the call: closing the socket ends its reader, and
      // the connection error event that follows is not news to the user who asked.
      set({ connectionStatus: "disconnected", activeConnectionId: "" });
      try {
        await callBackend("DisconnectWebSocket", [id]);
        log({ type: "INFO", content: "连接已断开" });
      } catch (error) {
        log({ type: "ERROR", content: `断开失败: ${messageOf(error)}` });
      }
    },

    loadRequest: (record) => {
      const next: Partial<WorkbenchState> = {
        activeRequestId: record.id ?? "",
        currentPath: record.path ?? "",
        requestTitle: record.name ?? "",
      };
      if (record.userConfig) {
        next.systemConfig = {
          appID: record.userConfig.appID ?? "",
          apiKey: record.userConfig.apiKey ?? "",
          apiSecret: record.userConfig.apiSecret ?? "",
        };
      }
      if (record.config) setRequest(requestConfigOf(record.config), next);
      else set(next);
    },

    loadReplayRequest: async (sid) => {
      const answer = await callBackend<ReplayRequest>("LoadReplayRequestBySID", [sid]);
      if (!answer) throw new Error(REPLAY_MISSING);
      const current = get().systemConfig;
      const logged = answer.systemConfig ?? {};
      setRequest(requestConfigOf(answer.config), {
        activeRequestId: "",
        requestTitle: answer.title || `复现: ${sid}`,
        systemConfig: {
          appID: logged.appID || current.appID,
          apiKey: logged.apiKey || current.apiKey,
          apiSecret: logged.apiSecret || current.apiSecret,
        },
      });
      return answer;
    },

    reset: () => {
      // A default load or a refusal's explanation still running belongs to
      // the state that goes, and is dropped when it answers.
      sends++;
      requestChanges++;
      set(initialState());
    },
  };
});

// The events the workbench follows, for the page's event router.
export const workbenchEventRoutes: EventRoutes = {
  [EVENTS.wsMessage]: (data) => useWorkbenchStore.getState().receiveMessage(data as WsMessageEvent),
  [EVENTS.wsError]: (data) => useWorkbenchStore.getState().receiveError(data as WsErrorEvent),
};
