import { useEffect } from "react";
import { callBackend } from "../bridge";
import { useUpdateOfferStore } from "../stores/updateOffer";
import type { UpdateInfo } from "../types/update";

// Offers an update that the start-up check found before the page listened.
// Those the application announces later reach the offer store through the
// page's event router; either way each version is offered once.
export function useUpdateOffer(): void {
  const offer = useUpdateOfferStore((s) => s.offer);
  useEffect(() => {
    callBackend<UpdateInfo | null>("GetPendingUpdateInfo")
      .then((info) => offer(info))
      .catch(() => {
        // A failed look-up only means no offer at start-up.
      });
  }, [offer]);
}
