import { useEffect } from "react";
import { callBackend, offEvent, onEvent } from "../bridge";
import { useUpdateOfferStore } from "../stores/updateOffer";
import type { UpdateInfo } from "../types/update";

export const UPDATE_AVAILABLE_EVENT = "app:update.available";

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
    onEvent<UpdateInfo>(UPDATE_AVAILABLE_EVENT, (info) => offer(info));
    return () => offEvent(UPDATE_AVAILABLE_EVENT);
  }, [offer]);
}
