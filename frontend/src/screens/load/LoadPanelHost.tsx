import { Suspense, lazy, useState } from "react";
import { useLoadStore } from "../../stores/load";

// The panel and its charting library load on the first opening: the
// workbench's first paint waits for none of it.
const LoadDialog = lazy(() => import("./LoadDialog").then((m) => ({ default: m.LoadDialog })));

// Where the "压测" panel lives in the workbench. Once loaded it stays
// mounted, so that closing it plays its closing like every other dialog.
export function LoadPanelHost() {
  const open = useLoadStore((s) => s.open);
  const [loaded, setLoaded] = useState(open);
  if (open && !loaded) setLoaded(true);
  if (!loaded) return null;
  return (
    <Suspense fallback={null}>
      <LoadDialog />
    </Suspense>
  );
}
