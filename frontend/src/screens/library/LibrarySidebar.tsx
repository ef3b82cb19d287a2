import { PanelRightClose, PanelRightOpen } from "lucide-react";
import { useEffect, useState } from "react";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../components/ui/tabs";
import { cx } from "../../lib/cx";
import { useWindowSizeStore } from "../../stores/windowSize";
import { useWorkbenchStore, type LibraryTab } from "../../stores/workbench";
import { CollectionsPanel } from "./CollectionsPanel";
import { CredentialsPanel } from "./CredentialsPanel";
import { EnvironmentsPanel } from "./EnvironmentsPanel";
import { HistoryPanel } from "./HistoryPanel";
import "./library.css";

// The library at the right of the workbench. It starts expanded whenever the
// workbench is shown and folds away by itself when the window gets compact.
export function LibrarySidebar() {
  const isCompact = useWindowSizeStore((s) => s.isCompact);
  const activeTab = useWorkbenchStore((s) => s.activeTab);
  const setActiveTab = useWorkbenchStore((s) => s.setActiveTab);
  const [collapsed, setCollapsed] = useState(false);

  useEffect(() => {
    if (isCompact) setCollapsed(true);
  }, [isCompact]);

  return (
    <aside
      className={cx("library", collapsed && "library--collapsed", !collapsed && isCompact && "library--compact")}
      aria-label="资源库"
    >
      <button
        type="button"
        className="library__toggle"
        aria-label={collapsed ? "展开侧栏" : "收起侧栏"}
        aria-expanded={!collapsed}
        onClick={() => setCollapsed((c) => !c)}
      >
        {collapsed ? <PanelRightOpen /> : <PanelRightClose />}
      </button>
      {!collapsed && (
        <Tabs value={activeTab} onValueChange={(v) => setActiveTab(v as LibraryTab)} className="library__tabs">
          <TabsList className="library__tab-list">
            <TabsTrigger value="collections">Collections</TabsTrigger>
            <TabsTrigger value="history">历史</TabsTrigger>
            <TabsTrigger value="config">配置</TabsTrigger>
            <TabsTrigger value="environments">环境</TabsTrigger>
          </TabsList>
          <TabsContent value="collections" className="library__panel">
            <CollectionsPanel />
          </TabsContent>
          <TabsContent value="history" className="library__panel">
            <HistoryPanel />
          </TabsContent>
          <TabsContent value="config" className="library__panel">
            <CredentialsPanel />
          </TabsContent>
          <TabsContent value="environments" className="library__panel">
            <EnvironmentsPanel />
          </TabsContent>
        </Tabs>
      )}
    </aside>
  );
}
