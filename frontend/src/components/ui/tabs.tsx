import * as T from "@radix-ui/react-tabs";
import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./tabs.css";

// Only the current tab's content is mounted: the content primitive drops the
// others, so a tab's start-up runs again whenever it is chosen.
export function Tabs({ className, ...props }: ComponentProps<typeof T.Root>) {
  return <T.Root className={cx("tv-tabs", className)} {...props} />;
}

export function TabsList({ className, ...props }: ComponentProps<typeof T.List>) {
  return <T.List className={cx("tv-tabs__list", className)} {...props} />;
}

export function TabsTrigger({ className, ...props }: ComponentProps<typeof T.Trigger>) {
  return <T.Trigger className={cx("tv-tabs__trigger", className)} {...props} />;
}

export function TabsContent({ className, ...props }: ComponentProps<typeof T.Content>) {
  return <T.Content className={cx("tv-tabs__content", className)} {...props} />;
}
