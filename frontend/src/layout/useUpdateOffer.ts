import { useEffect } from "react";
import { EVENTS, callBackend, onEvent } from "../bridge";
import { useUpdateOfferStore } from "../stores/updateOffer";
import type { UpdateInfo } from "../types/update";

// Offers an update that the start-up check found before the page listened,
// and any the application announces later, each version once.
export function useUpdateOffer(): void {
  const offer = useUpdateOfferStore((s) => s.offer);
  useEffect(() => {
    callBackend<UpdateInfo | null>("GetPendingUpdateInfo")
      .then((info) => offer(info))
      .catch(() => {
        // A failed look-up only means no offer at start-up.
      });
    // Only this subscription goes when the header does.
    return onEvent<UpdateInfo>(EVENTS.appUpdateAvailable, (info) => offer(info));
  }, [offer]);
}
