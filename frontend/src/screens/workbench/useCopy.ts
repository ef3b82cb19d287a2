import { useCallback } from "react";
import { useToast } from "../../components/feedback/toast";

// Puts a text on the clipboard and says whether it worked.
export function useCopy(): (text: string) => Promise<void> {
  const toast = useToast();
  return useCallback(
    async (text: string) => {
      try {
        if (!navigator.clipboard) throw new Error("clipboard unavailable");
        await navigator.clipboard.writeText(text);
        toast.success("已复制");
      } catch {
        toast.error("复制失败");
      }
    },
    [toast],
  );
}
