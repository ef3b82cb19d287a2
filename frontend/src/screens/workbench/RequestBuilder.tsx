import { useEffect, useImperativeHandle, useState, type Ref } from "react";
import { JsonFieldEditor } from "../../components/json-editor/JsonFieldEditor";
import type { JsonObject } from "../../components/json-editor/jsonFields";
import { useToast } from "../../components/feedback/toast";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../components/ui/tabs";
import { useWorkbenchStore } from "../../stores/workbench";
import type { PayloadMap, RequestConfig } from "../../types/request";
import { useSaveToCollection } from "../library/SaveToCollectionDialog";
import { ChecksPanel } from "./ChecksPanel";
import { PayloadEditor } from "./PayloadEditor";
import { ReferenceMarks } from "./ReferenceMarks";
import { withCredentialsAppId } from "./requestRules";
import { RunResultsDialog } from "./RunResultsDialog";
import { SigningPanel } from "./SigningPanel";

export const EMPTY_URL_MESSAGE = "请输入 WebSocket URL";

// Most values refer to nothing: they get no mark and no subscription to the
// environments, which keeps typing in a large request quick.
const markReferences = (text: string) => (text.includes("{{") ? <ReferenceMarks text={text} /> : null);

// What the header bar asks of the editor.
export interface RequestBuilderHandle {
  sendRequest: () => Promise<void>;
  disconnect: () => Promise<void>;
  openSaveDialog: (name?: string) => void;
}

// The request editor. The store's request is the editor's copy: every edit
// pushes all three parts, and a request loaded from elsewhere shows at once.
export function RequestBuilder({ ref }: { ref?: Ref<RequestBuilderHandle> }) {
  const requestConfig = useWorkbenchStore((s) => s.requestConfig);
  const appID = useWorkbenchStore((s) => s.systemConfig.appID);
  const updateRequestConfig = useWorkbenchStore((s) => s.updateRequestConfig);
  const toast = useToast();
  const saveDialog = useSaveToCollection();
  const [tab, setTab] = useState("headers");

  const push = (part: Partial<RequestConfig>) => {
    const current = useWorkbenchStore.getState().requestConfig;
    updateRequestConfig({
      headers: part.headers ?? current.headers,
      parameters: part.parameters ?? current.parameters,
      payload: part.payload ?? current.payload,
    });
  };

  // The credentials' AppID wins over whatever the headers say, also after a
  // request is loaded or the credentials change.
  useEffect(() => {
    const next = withCredentialsAppId(requestConfig.headers, appID);
    if (next !== requestConfig.headers) push({ headers: next });
    // push reads the store itself, so only these two decide.
  }, [appID, requestConfig.headers]);

  useImperativeHandle(ref, () => ({
    sendRequest: async () => {
      const state = useWorkbenchStore.getState();
      if (!state.currentPath) {
        toast.error(EMPTY_URL_MESSAGE);
        return;
      }
      state.clearMessages();
      await state.sendRequest();
    },
    disconnect: () => useWorkbenchStore.getState().disconnect(),
    openSaveDialog: (name?: string) => void saveDialog.open(name),
  }));

  const onHeaders = (headers: JsonObject) =>
    push({ headers: withCredentialsAppId(headers, useWorkbenchStore.getState().systemConfig.appID) });
  const onParameters = (parameters: JsonObject) => push({ parameters });
  const onPayload = (payload: PayloadMap) => push({ payload });

  return (
    <>
      <Tabs value={tab} onValueChange={setTab} className="builder">
        <TabsList className="builder__tabs">
          <TabsTrigger value="headers">Headers</TabsTrigger>
          <TabsTrigger value="parameters">Parameters</TabsTrigger>
          <TabsTrigger value="payload">Payload</TabsTrigger>
          <TabsTrigger value="signing">签名</TabsTrigger>
          <TabsTrigger value="checks">断言</TabsTrigger>
        </TabsList>
        <TabsContent value="headers" className="builder__content">
          <JsonFieldEditor
            title="Headers"
            mode="headers"
            value={requestConfig.headers}
            onChange={onHeaders}
            stringMarks={markReferences}
          />
        </TabsContent>
        <TabsContent value="parameters" className="builder__content">
          <JsonFieldEditor
            title="Parameters"
            value={requestConfig.parameters}
            onChange={onParameters}
            stringMarks={markReferences}
          />
        </TabsContent>
        <TabsContent value="payload" className="builder__content">
          <PayloadEditor payload={requestConfig.payload} onChange={onPayload} />
        </TabsContent>
        <TabsContent value="signing" className="builder__content">
          <SigningPanel />
        </TabsContent>
        <TabsContent value="checks" className="builder__content">
          <ChecksPanel />
        </TabsContent>
      </Tabs>
      {saveDialog.element}
      <RunResultsDialog />
    </>
  );
}
