import { useEnvironmentsStore } from "../../stores/environments";

// What to tell the user who opens a request saved under another environment
// than the active one: it is sent with the active one's values, and nothing
// switches by itself (a request of production opened while testing must not
// go to production unasked). Null when there is nothing to tell.
export function environmentHint(savedUnder: string | undefined): string | null {
  if (!savedUnder) return null;
  const { environments, activeId } = useEnvironmentsStore.getState();
  if (savedUnder === activeId) return null;
  const saved = environments.find((e) => e.id === savedUnder);
  if (!saved) return null;
  const active = environments.find((e) => e.id === activeId);
  return `该请求保存于环境「${saved.name}」，当前为「${active ? active.name : "无环境"}」`;
}
