import { useEffect } from "react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Select } from "../../components/ui/select";
import { useEnvironmentsStore } from "../../stores/environments";
import { GLOBAL_ENVIRONMENT_ID } from "../../types/environment";

export const NO_ENVIRONMENT_LABEL = "无环境";

// The active environment, chosen in the workbench header. The application
// remembers the choice, so the next start opens with it.
export function EnvironmentSelect() {
  const environments = useEnvironmentsStore((s) => s.environments);
  const activeId = useEnvironmentsStore((s) => s.activeId);
  const load = useEnvironmentsStore((s) => s.load);
  const setActive = useEnvironmentsStore((s) => s.setActive);
  const toast = useToast();

  useEffect(() => {
    void load();
  }, [load]);

  const options = [
    { value: "", label: NO_ENVIRONMENT_LABEL },
    ...environments.filter((e) => e.id !== GLOBAL_ENVIRONMENT_ID).map((e) => ({ value: e.id, label: e.name })),
  ];

  return (
    <Select
      aria-label="当前环境"
      className="request-bar__environment"
      value={activeId}
      options={options}
      onValueChange={(id) =>
        void setActive(id).catch((error: unknown) => toast.error(`切换环境失败: ${errorText(error)}`))
      }
    />
  );
}
