import { useRef } from "react";
import { SplitPane } from "../../components/ui/split-pane";
import { LibrarySidebar } from "../library/LibrarySidebar";
import { LoadPanelHost } from "../load/LoadPanelHost";
import { MessageLog } from "./MessageLog";
import { RequestBuilder, type RequestBuilderHandle } from "./RequestBuilder";
import { RequestHeaderBar } from "./RequestHeaderBar";
import "./workbench.css";

// The request workbench: the header bar, the request editor over the message
// log, and the library sidebar at the right. It only shows the workbench
// store, which outlives it: leaving the screen and coming back finds the
// request as it was edited, and the replies that came meanwhile in the log.
export function WorkbenchScreen() {
  const builder = useRef<RequestBuilderHandle>(null);

  return (
    <div className="workbench">
      <div className="workbench__main">
        <RequestHeaderBar
          onSend={() => void builder.current?.sendRequest()}
          onDisconnect={() => void builder.current?.disconnect()}
          onSave={() => builder.current?.openSaveDialog()}
        />
        <div className="workbench__panes">
          <SplitPane direction="vertical" defaultSize={60} minSize={20} maxSize={80}>
            <section className="workbench__card" aria-label="请求">
              <RequestBuilder ref={builder} />
            </section>
            <section className="workbench__card" aria-label="消息">
              <MessageLog />
            </section>
          </SplitPane>
        </div>
      </div>
      <LibrarySidebar />
      <LoadPanelHost />
    </div>
  );
}
