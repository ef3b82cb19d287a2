import { Bot, GitBranch, House, Settings, type LucideIcon } from "lucide-react";

export type ScreenId = "websocket" | "pk" | "agent" | "setting";

export interface NavItem {
  id: ScreenId;
  label: string;
  icon: LucideIcon;
}

// In rail order.
export const NAV_ITEMS: readonly NavItem[] = [
  { id: "websocket", label: "Torvane", icon: House },
  { id: "pk", label: "PK", icon: GitBranch },
  { id: "agent", label: "Agent", icon: Bot },
  { id: "setting", label: "Setting", icon: Settings },
];

export const FIRST_SCREEN: ScreenId = "websocket";

export const RAIL_WIDTH_PX = 80;
export const RAIL_COLLAPSED_WIDTH_PX = 52;

export function railWidth(collapsed: boolean, isCompact: boolean): number {
  return collapsed || isCompact ? RAIL_COLLAPSED_WIDTH_PX : RAIL_WIDTH_PX;
}
