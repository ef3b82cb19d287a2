import { Activity, History, SlidersHorizontal } from "lucide-react";
import { useEffect, useState } from "react";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../components/ui/tabs";
import { useLoadStore } from "../../stores/load";
import { LoadRunPanel } from "./LoadRunPanel";
import { LoadRunsPanel } from "./LoadRunsPanel";
import { LoadSettings } from "./LoadSettings";
import "../workbench/runner.css";
import "./load.css";

type LoadTab = "settings" | "run" | "runs";

// The "压测" panel: the settings of a run of one request, the run under way
// or chosen, and the kept runs with their comparison. It is loaded when
// first opened, so the first paint carries none of it nor its charts.
export function LoadDialog() {
  const open = useLoadStore((s) => s.open);
  const setOpen = useLoadStore((s) => s.setOpen);
  const target = useLoadStore((s) => s.target);
  const targetSerial = useLoadStore((s) => s.targetSerial);
  const [tab, setTab] = useState<LoadTab>("settings");

  // Each request the panel is opened for shows its settings first.
  useEffect(() => setTab("settings"), [targetSerial]);

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent aria-describedby={undefined} className="load-dialog" maxWidth="68rem">
        <DialogHeader>
          <DialogTitle>压测</DialogTitle>
        </DialogHeader>
        <Tabs value={tab} onValueChange={(v) => setTab(v as LoadTab)} className="load-dialog__tabs">
          <TabsList>
            <TabsTrigger value="settings">
              <SlidersHorizontal />
              设置
            </TabsTrigger>
            <TabsTrigger value="run">
              <Activity />
              运行
            </TabsTrigger>
            <TabsTrigger value="runs">
              <History />
              记录
            </TabsTrigger>
          </TabsList>
          <TabsContent value="settings" className="load-dialog__content">
            {target ? (
              <LoadSettings target={target} onStarted={() => setTab("run")} />
            ) : (
              <p className="load-empty">在工作台或集合中选择一个请求进行压测</p>
            )}
          </TabsContent>
          <TabsContent value="run" className="load-dialog__content">
            <LoadRunPanel />
          </TabsContent>
          <TabsContent value="runs" className="load-dialog__content">
            <LoadRunsPanel onShow={() => setTab("run")} />
          </TabsContent>
        </Tabs>
      </DialogContent>
    </Dialog>
  );
}
