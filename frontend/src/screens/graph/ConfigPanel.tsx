import { PanelRightClose, PanelRightOpen } from "lucide-react";
import { useEffect } from "react";
import { Button } from "../../components/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../components/ui/tabs";
import { Tooltip } from "../../components/ui/tooltip";
import { cx } from "../../lib/cx";
import { useGraphStore, type PanelTab } from "../../stores/graph";
import { useWindowSizeStore } from "../../stores/windowSize";
import { CasesPanel } from "./CasesPanel";
import { CompareTrace } from "./CompareTrace";
import { GraphForm } from "./GraphForm";
import { TraceView } from "./TraceView";

// The configuration panel at the right, in two tabs: the form with, once
// there is an answer, the trace (and the comparison with a pinned
// evaluation); and the graph's saved cases. It folds away by itself when the
// window gets compact and opens again only when the user asks.
export function ConfigPanel() {
  const isCompact = useWindowSizeStore((s) => s.isCompact);
  const collapsed = useGraphStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useGraphStore((s) => s.toggleSidebar);
  const setSidebarCollapsed = useGraphStore((s) => s.setSidebarCollapsed);
  const evalResult = useGraphStore((s) => s.evalResult);
  const panelTab = useGraphStore((s) => s.panelTab);
  const setPanelTab = useGraphStore((s) => s.setPanelTab);

  useEffect(() => {
    if (isCompact) setSidebarCollapsed(true);
  }, [isCompact, setSidebarCollapsed]);

  const toggleLabel = collapsed ? "展开面板" : "收起面板";
  return (
    <aside
      className={cx(
        "graph-panel",
        collapsed && "graph-panel--collapsed",
        !collapsed && isCompact && "graph-panel--compact",
      )}
      aria-label="配置面板"
    >
      <div className="graph-panel__strip">
        <Tooltip content={toggleLabel} side="left">
          <Button
            variant="ghost"
            size="icon"
            className="graph-panel__toggle"
            aria-label={toggleLabel}
            aria-expanded={!collapsed}
            onClick={toggleSidebar}
          >
            {collapsed ? <PanelRightOpen aria-hidden /> : <PanelRightClose aria-hidden />}
          </Button>
        </Tooltip>
        {!collapsed && <h2 className="graph-panel__heading">配置面板</h2>}
      </div>
      {!collapsed && (
        <Tabs className="graph-panel__tabs" value={panelTab} onValueChange={(tab) => setPanelTab(tab as PanelTab)}>
          <div className="graph-panel__tab-strip">
            <TabsList aria-label="面板内容">
              <TabsTrigger value="form">配置</TabsTrigger>
              <TabsTrigger value="cases">用例</TabsTrigger>
            </TabsList>
          </div>
          <TabsContent value="form" className="graph-panel__body">
            <GraphForm />
            {evalResult && (
              <section className="graph-panel__trace" aria-label="求值过程">
                <h3 className="graph-panel__trace-title">求值过程</h3>
                <TraceView answer={evalResult} />
              </section>
            )}
            <CompareTrace />
          </TabsContent>
          <TabsContent value="cases" className="graph-panel__body">
            <CasesPanel />
          </TabsContent>
        </Tabs>
      )}
    </aside>
  );
}
