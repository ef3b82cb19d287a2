import { Inbox, Plus, Trash2 } from "lucide-react";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { EmptyState } from "../../components/ui/empty-state";
import { usePageDialogs } from "../../components/ui/prompt-dialog";
import type { PayloadMap } from "../../types/request";
import {
  INVALID_SERVICE_NAME,
  SERVICE_NAME_PROMPT,
  checkServiceName,
  withNewService,
  withServiceText,
  withoutService,
} from "./requestRules";
import { ReferenceMarks } from "./ReferenceMarks";

export interface PayloadEditorProps {
  payload: PayloadMap;
  onChange: (payload: PayloadMap) => void;
}

// The payload's text services, one card each.
export function PayloadEditor({ payload, onChange }: PayloadEditorProps) {
  const toast = useToast();
  const dialogs = usePageDialogs();
  const names = Object.keys(payload);

  const addService = async () => {
    const name = await dialogs.prompt(SERVICE_NAME_PROMPT);
    const check = checkServiceName(name);
    if (check === "cancel") return;
    if (check === "invalid") {
      toast.error(INVALID_SERVICE_NAME);
      return;
    }
    onChange(withNewService(payload, name as string));
  };

  return (
    <div className="payload">
      <div className="payload__top">
        <span className="payload__title">Payload Services</span>
        <Button variant="ghost" size="sm" onClick={() => void addService()}>
          <Plus />
          添加 Service
        </Button>
      </div>
      {names.length === 0 ? (
        <EmptyState icon={Inbox} caption="暂无 Payload 项目" className="payload__empty" />
      ) : (
        <div className="payload__list">
          {names.map((name) => (
            <div key={name} className="payload__card">
              <div className="payload__card-top">
                <span className="payload__name">{name}</span>
                <ReferenceMarks text={payload[name]?.text ?? ""} className="payload__refs" />
                <Button
                  variant="ghost"
                  size="icon-xs"
                  className="payload__remove"
                  aria-label={`删除 ${name}`}
                  onClick={() => onChange(withoutService(payload, name))}
                >
                  <Trash2 />
                </Button>
              </div>
              <textarea
                className="payload__text"
                aria-label={`${name} 文本`}
                placeholder="输入文本内容..."
                value={payload[name]?.text ?? ""}
                onChange={(e) => onChange(withServiceText(payload, name, e.target.value))}
                spellCheck={false}
              />
            </div>
          ))}
        </div>
      )}
      {dialogs.element}
    </div>
  );
}
