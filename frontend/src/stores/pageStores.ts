// The stores live as long as the page, and so does the one router that feeds
// them the application's events: it is started once, before the first screen
// is drawn, and no screen subscribes or unsubscribes. A store that follows
// events adds its table of routes here.
import { createEventRouter } from "../bridge";
import { agentEventRoutes } from "./agent";
import { loadEventRoutes } from "./load";
import { runnerEventRoutes } from "./runner";
import { updateOfferEventRoutes } from "./updateOffer";
import { useWorkbenchStore, workbenchEventRoutes } from "./workbench";

const pageEvents = createEventRouter([
  workbenchEventRoutes,
  agentEventRoutes,
  updateOfferEventRoutes,
  runnerEventRoutes,
  loadEventRoutes,
]);

// Starts the page's event router and loads the request the workbench starts
// from. A second call while they run does nothing.
export function startPageStores(): void {
  if (pageEvents.running) return;
  pageEvents.start();
  void useWorkbenchStore.getState().loadDefaultConfig();
}

// Stops the router; the stores keep what they hold.
export function stopPageStores(): void {
  pageEvents.stop();
}
