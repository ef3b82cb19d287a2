import { useEffect, useState, type ComponentType } from "react";
import { AgentScreen } from "../screens/agent/AgentScreen";
import { PkScreen } from "../screens/pk/PkScreen";
import { SettingScreen } from "../screens/setting/SettingScreen";
import { WorkbenchScreen } from "../screens/workbench/WorkbenchScreen";
import { useWindowSizeStore } from "../stores/windowSize";
import { Footer } from "./Footer";
import { Header } from "./Header";
import { NavRail } from "./NavRail";
import { FIRST_SCREEN, RAIL_WIDTH_PX, railWidth, type ScreenId } from "./navigation";
import "./frame.css";

const SCREENS: Record<ScreenId, ComponentType> = {
  websocket: WorkbenchScreen,
  pk: PkScreen,
  agent: AgentScreen,
  setting: SettingScreen,
};

export function AppFrame() {
  const [current, setCurrent] = useState<ScreenId>(FIRST_SCREEN);
  const [collapsed, setCollapsed] = useState(false);
  const isCompact = useWindowSizeStore((s) => s.isCompact);
  const initListener = useWindowSizeStore((s) => s.initListener);

  useEffect(() => initListener(), [initListener]);

  // Only the current screen is mounted: leaving one drops its local state and
  // its event subscriptions, coming back starts it afresh.
  const Screen = SCREENS[current];
  const width = railWidth(collapsed, isCompact);

  return (
    <div className="frame">
      <Header />
      <div className="frame__main">
        <NavRail current={current} onNavigate={setCurrent} narrow={width < RAIL_WIDTH_PX} width={width} />
        <main className="frame__screen">
          <Screen key={current} />
        </main>
      </div>
      <Footer collapsed={collapsed} onToggle={() => setCollapsed((c) => !c)} />
    </div>
  );
}
