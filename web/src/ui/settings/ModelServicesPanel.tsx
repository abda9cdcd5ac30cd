// "模型服务": the providers with the account's first, activation, deletion
// and the editor.
import { Plus } from "lucide-react";
import { useMemo, useState } from "react";
import { useApp, useAppState } from "../../app/context";
import { newProvider, visibleProviders } from "../../state/providers";
import { ACCOUNT_PROVIDER_ID } from "../../state/storage";
import type { ModelProvider } from "../../state/types";
import { PanelFrame } from "./controls";
import { ProviderEditor } from "./ProviderEditor";

function ProviderRow({ p, active, onEdit }: { p: ModelProvider; active: boolean; onEdit: () => void }) {
  const { ctl } = useApp();
  return (
    <li className={`provider-row${active ? " active" : ""}`}>
      <button
        type="button"
        className="provider-main"
        aria-current={active ? "true" : undefined}
        title={active ? "正在使用" : "使用这个提供商"}
        onClick={() => !active && void ctl.models.activate(p)}
      >
        <span className="active-dot" aria-hidden="true" />
        <span className="provider-text">
          <span className="provider-name">
            {p.name}
            {p.custom && <span className="tag">自定义</span>}
            {p.id === ACCOUNT_PROVIDER_ID && <span className="tag ok">账号</span>}
          </span>
          <span className="provider-model mono">{p.model || "未指定模型"}</span>
        </span>
      </button>
      <span className="row-actions">
        <button type="button" className="btn ghost small" onClick={onEdit}>
          编辑
        </button>
        {p.id !== ACCOUNT_PROVIDER_ID && (
          <button type="button" className="btn ghost small" onClick={() => ctl.models.remove(p.id)}>
            删除
          </button>
        )}
      </span>
    </li>
  );
}

export function ModelServicesPanel() {
  const providers = useAppState((s) => s.providers);
  const account = useAppState((s) => s.account);
  const activeId = useAppState((s) => s.activeProviderId);
  const settings = useAppState((s) => s.settings);
  const list = useMemo(
    () => visibleProviders({ providers, account, activeProviderId: activeId, settings }),
    [providers, account, activeId, settings],
  );
  const [editing, setEditing] = useState<{ p: ModelProvider; isNew: boolean } | null>(null);
  return (
    <PanelFrame title="模型" intro="填入各提供商的 API 密钥即可使用其模型。">
      {editing ? (
        <ProviderEditor provider={editing.p} isNew={editing.isNew} onDone={() => setEditing(null)} />
      ) : (
        <>
          <ul className="provider-list card">
            {list.map((p) => (
              <ProviderRow key={p.id} p={p} active={p.id === activeId} onEdit={() => setEditing({ p, isNew: false })} />
            ))}
          </ul>
          <button type="button" className="btn" onClick={() => setEditing({ p: newProvider(), isNew: true })}>
            <Plus size={15} /> 添加模型提供商
          </button>
        </>
      )}
    </PanelFrame>
  );
}
