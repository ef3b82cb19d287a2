import { useEffect, useState } from "react";
import { callBackend } from "../bridge";

export const UNKNOWN_VERSION = "未知";

// The application's version, read once; "未知" when the bridge cannot tell.
export function useAppVersion(): string {
  const [version, setVersion] = useState("...");
  useEffect(() => {
    let live = true;
    callBackend<string>("GetAppVersion", [], { fallback: UNKNOWN_VERSION })
      .then((answer) => live && setVersion(typeof answer === "string" && answer !== "" ? answer : UNKNOWN_VERSION))
      .catch(() => live && setVersion(UNKNOWN_VERSION));
    return () => {
      live = false;
    };
  }, []);
  return version;
}
