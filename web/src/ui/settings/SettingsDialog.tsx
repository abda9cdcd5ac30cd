// The settings dialog: navigation, the header with the close button, the
// one error line, and the panel chosen in the navigation.
import { Bot, Brain, Cpu, KeyRound, Plug, SlidersHorizontal, X } from "lucide-react";
import { lazy, Suspense, useState, type ComponentType } from "react";
import { useAppState } from "../../app/context";
import { useAccountRefreshOnOpen } from "../../app/settings-hooks";
import { Modal } from "../common/Modal";
import { ErrorLine } from "./controls";

// Each page is a chunk of its own, fetched when it is first shown.
const AccountPanel = lazy(() => import("./AccountPanel").then((m) => ({ default: m.AccountPanel })));
const GeneralPanel = lazy(() => import("./GeneralPanel").then((m) => ({ default: m.GeneralPanel })));
const PersonaPanel = lazy(() => import("./PersonaPanel").then((m) => ({ default: m.PersonaPanel })));
const MemoryPanel = lazy(() => import("./MemoryPanel").then((m) => ({ default: m.MemoryPanel })));
const PluginPanel = lazy(() => import("./PluginPanel").then((m) => ({ default: m.PluginPanel })));
const ModelServicesPanel = lazy(() => import("./ModelServicesPanel").then((m) => ({ default: m.ModelServicesPanel })));

export const SECTIONS = ["账号与余额", "通用设置", "助手人设", "记忆与技能", "插件", "模型服务"] as const;
export type Section = (typeof SECTIONS)[number];

const panels: Record<Section, { icon: ComponentType<{ size?: number }>; Panel: ComponentType }> = {
  账号与余额: { icon: KeyRound, Panel: AccountPanel },
  通用设置: { icon: SlidersHorizontal, Panel: GeneralPanel },
  助手人设: { icon: Bot, Panel: PersonaPanel },
  记忆与技能: { icon: Brain, Panel: MemoryPanel },
  插件: { icon: Plug, Panel: PluginPanel },
  模型服务: { icon: Cpu, Panel: ModelServicesPanel },
};

export function SettingsDialog({ onClose, initial = "账号与余额" }: { onClose: () => void; initial?: Section }) {
  const [section, setSection] = useState<Section>(initial);
  const account = useAppState((s) => s.account);
  const error = useAppState((s) => s.panels.errors.dialog);
  const topUpOpen = useAppState((s) => s.panels.topUp.open);
  useAccountRefreshOnOpen();
  const loggedIn = !!account?.loggedIn;
  const who = account?.user?.display_name || account?.user?.username || "未登录";
  const { Panel } = panels[section];
  // While the top-up dialog is open, Escape and the backdrop belong to it.
  const close = () => !topUpOpen && onClose();
  return (
    <Modal label="设置" onBackdrop={close} onEscape={close} className="settings">
      <nav className="settings-nav" aria-label="设置">
        <div className="settings-nav-title">设置</div>
        {SECTIONS.map((s) => {
          const Icon = panels[s].icon;
          return (
            <button
              key={s}
              type="button"
              className={`nav-item${s === section ? " on" : ""}`}
              aria-current={s === section ? "page" : undefined}
              data-autofocus={s === initial ? "" : undefined}
              onClick={() => setSection(s)}
            >
              <Icon size={15} />
              <span>{s}</span>
            </button>
          );
        })}
        <div className="settings-nav-foot">
          <span className={`nav-foot-dot${loggedIn ? " on" : ""}`} aria-hidden="true" />
          <div className="nav-foot-text">
            <div className="nav-foot-name">{loggedIn ? who : "未登录"}</div>
            <div className="nav-foot-state">{loggedIn ? "账号已连接" : "未登录账号"}</div>
          </div>
        </div>
      </nav>
      <div className="settings-main">
        <div className="settings-head">
          {loggedIn && <span className="tag ok push">账号密钥已启用</span>}
          <button
            type="button"
            className={`icon-btn${loggedIn ? "" : " push"}`}
            title="关闭 (Esc)"
            aria-label="关闭 (Esc)"
            onClick={onClose}
          >
            <X size={16} />
          </button>
        </div>
        <ErrorLine text={error} className="dialog-error" />
        <div className="settings-body">
          <Suspense fallback={<div className="settings-loading" aria-busy="true" />}>
            <Panel key={section} />
          </Suspense>
        </div>
      </div>
    </Modal>
  );
}
