import { Suspense, lazy, useEffect, useState, type ComponentType } from "react";
import { AgentScreen } from "../screens/agent/AgentScreen";
import { SettingScreen } from "../screens/setting/SettingScreen";
import { WorkbenchScreen } from "../screens/workbench/WorkbenchScreen";
import { useWindowSizeStore } from "../stores/windowSize";
import { Footer } from "./Footer";
import { Header } from "./Header";
import { NavRail } from "./NavRail";
import { FIRST_SCREEN, RAIL_WIDTH_PX, railWidth, type ScreenId } from "./navigation";
import "./frame.css";

// The graph screen carries the layout engine and the graph canvas, which the
// first page load does without: its code loads when it is first shown.
const GraphScreen = lazy(() => import("../screens/graph/GraphScreen").then((m) => ({ default: m.GraphScreen })));

const SCREENS: Record<ScreenId, ComponentType> = {
  websocket: WorkbenchScreen,
  pk: GraphScreen,
  agent: AgentScreen,
  setting: SettingScreen,
};

export function AppFrame() {
  const [current, setCurrent] = useState<ScreenId>(FIRST_SCREEN);
  const [collapsed, setCollapsed] = useState(false);
  const isCompact = useWindowSizeStore((s) => s.isCompact);
  const initListener = useWindowSizeStore((s) => s.initListener);

  useEffect(() => initListener(), [initListener]);

  // Only the current screen is mounted: leaving one drops its local state,
  // coming back starts it afresh. What the user is doing lives in the stores,
  // which the page's event router keeps feeding meanwhile.
  const Screen = SCREENS[current];
  const width = railWidth(collapsed, isCompact);

  return (
    <div className="frame">
      <Header />
      <div className="frame__main">
        <NavRail current={current} onNavigate={setCurrent} narrow={width < RAIL_WIDTH_PX} width={width} />
        <main className="frame__screen">
          {/* Keyed itself, so that a screen still loading never keeps the
              one it replaces mounted behind its fallback. */}
          <Suspense key={current} fallback={null}>
            <Screen />
          </Suspense>
        </main>
      </div>
      <Footer collapsed={collapsed} onToggle={() => setCollapsed((c) => !c)} />
    </div>
  );
}
