import { Eye, EyeOff, KeyRound, Save, Trash2 } from "lucide-react";
import { useEffect, useState, type MouseEvent } from "react";
import { useConfirm } from "../../components/feedback/confirm-dialog";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { EmptyState } from "../../components/ui/empty-state";
import { Input } from "../../components/ui/input";
import { useLibraryStore } from "../../stores/library";
import { useWorkbenchStore } from "../../stores/workbench";
import type { ConfigItem, SystemConfig } from "../../types/request";
import { ReferenceMarks } from "../workbench/ReferenceMarks";
import { SaveConfigDialog } from "./SaveConfigDialog";

// The credentials of a saved set; an old record without "config" is the
// credentials itself.
export function credentialsOf(item: ConfigItem): SystemConfig {
  const source = (item.config ?? item) as Partial<SystemConfig>;
  return { appID: source.appID ?? "", apiKey: source.apiKey ?? "", apiSecret: source.apiSecret ?? "" };
}

export function initialsOf(name: string | undefined): string {
  return name ? name.slice(0, 2).toUpperCase() : "?";
}

// The credentials used by the next send, and the named sets saved of them.
export function CredentialsPanel() {
  const systemConfig = useWorkbenchStore((s) => s.systemConfig);
  const updateSystemConfig = useWorkbenchStore((s) => s.updateSystemConfig);
  const toast = useToast();
  const confirm = useConfirm();
  const configs = useLibraryStore((s) => s.credentialSets);
  const load = useLibraryStore((s) => s.loadCredentialSets);
  const saveCredentialSet = useLibraryStore((s) => s.saveCredentialSet);
  const deleteCredentialSet = useLibraryStore((s) => s.deleteCredentialSet);
  const [secretShown, setSecretShown] = useState(false);
  const [saveOpen, setSaveOpen] = useState(false);

  useEffect(() => {
    void load();
  }, [load]);

  const openSave = () => {
    if (!systemConfig.appID && !systemConfig.apiKey) {
      toast.error("请先填写配置");
      return;
    }
    setSaveOpen(true);
  };

  const save = async (name: string) => {
    try {
      // The list loads again behind the message.
      await saveCredentialSet(name, useWorkbenchStore.getState().systemConfig);
      toast.success("保存成功");
      setSaveOpen(false);
    } catch {
      toast.error("保存失败");
    }
  };

  const choose = (item: ConfigItem) => {
    updateSystemConfig(credentialsOf(item));
    toast.success(`已加载: ${item.name ?? ""}`);
  };

  const remove = async (item: ConfigItem, e: MouseEvent) => {
    e.stopPropagation();
    const ok = await confirm({ title: "删除系统配置", description: "确定删除该配置？", variant: "destructive" });
    if (!ok) return;
    try {
      await deleteCredentialSet(item);
      toast.success("已删除");
    } catch {
      toast.error("删除失败");
    }
  };

  return (
    <div className="panel">
      <div className="panel__header credentials__header">
        <div>
          <div className="panel__title">系统配置</div>
          <div className="credentials__subtitle">Halvec 鉴权参数</div>
        </div>
        <span className="panel__spacer" />
        <Button variant="ghost" size="sm" onClick={openSave}>
          <Save />
          保存
        </Button>
      </div>
      <div className="credentials__fields">
        <label className="credentials__field">
          <span className="credentials__label">AppID</span>
          <Input
            placeholder="输入 AppID"
            value={systemConfig.appID}
            onChange={(e) => updateSystemConfig({ appID: e.target.value })}
            autoComplete="off"
            spellCheck={false}
          />
          <ReferenceMarks text={systemConfig.appID} />
        </label>
        <label className="credentials__field">
          <span className="credentials__label">ApiKey</span>
          <Input
            placeholder="输入 ApiKey"
            value={systemConfig.apiKey}
            onChange={(e) => updateSystemConfig({ apiKey: e.target.value })}
            autoComplete="off"
            spellCheck={false}
          />
          <ReferenceMarks text={systemConfig.apiKey} />
        </label>
        <div className="credentials__field">
          <label className="credentials__label" htmlFor="credentials-secret">
            ApiSecret
          </label>
          <div className="credentials__secret">
            <Input
              id="credentials-secret"
              type={secretShown ? "text" : "password"}
              placeholder="输入 ApiSecret"
              value={systemConfig.apiSecret}
              onChange={(e) => updateSystemConfig({ apiSecret: e.target.value })}
              autoComplete="off"
              spellCheck={false}
            />
            <Button
              variant="ghost"
              size="icon-2xs"
              className="credentials__eye"
              aria-label={secretShown ? "隐藏 ApiSecret" : "显示 ApiSecret"}
              aria-pressed={secretShown}
              onClick={() => setSecretShown((v) => !v)}
            >
              {secretShown ? <EyeOff /> : <Eye />}
            </Button>
          </div>
          <ReferenceMarks text={systemConfig.apiSecret} />
        </div>
      </div>
      <div className="credentials__divider">
        <span>已保存配置</span>
      </div>
      <div className="panel__body">
        {configs.length === 0 ? (
          <EmptyState icon={KeyRound} caption="暂无配置，保存后可快速切换" />
        ) : (
          <ul className="credentials__list" aria-label="已保存配置">
            {configs.map((item, i) => (
              <li key={item.id || item.name || `#${i}`}>
                <div
                  role="button"
                  tabIndex={0}
                  className="credentials__item"
                  onClick={() => choose(item)}
                  onKeyDown={(e) => {
                    if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                      e.preventDefault();
                      choose(item);
                    }
                  }}
                >
                  <span className="credentials__avatar" aria-hidden>
                    {initialsOf(item.name)}
                  </span>
                  <span className="credentials__item-text">
                    <span className="credentials__item-name">{item.name}</span>
                    <span className="credentials__item-app">{credentialsOf(item).appID || "-"}</span>
                  </span>
                  <Button
                    variant="ghost"
                    size="icon-2xs"
                    className="credentials__delete"
                    aria-label={`删除 ${item.name ?? ""}`}
                    onClick={(e) => void remove(item, e)}
                  >
                    <Trash2 />
                  </Button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
      <SaveConfigDialog open={saveOpen} onOpenChange={setSaveOpen} initialName={systemConfig.appID} onSave={save} />
    </div>
  );
}
