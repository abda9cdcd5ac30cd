// Small controls shared by the settings panels.
import { AlertCircle, Eye, EyeOff, Trash2 } from "lucide-react";
import { useId, type ReactNode } from "react";
import type { ToolInfo } from "../../api/generated";

/** The eye button beside a secret field: shows or hides what was typed (`what` names it). */
export function RevealToggle({ shown, what, onToggle }: { shown: boolean; what: string; onToggle: () => void }) {
  const label = `${shown ? "隐藏" : "显示"}${what}`;
  return (
    <button type="button" className="icon-btn" title={label} aria-label={label} aria-pressed={shown} onClick={onToggle}>
      {shown ? <EyeOff size={16} /> : <Eye size={16} />}
    </button>
  );
}

export function Switch({
  on,
  label,
  disabled = false,
  onChange,
}: {
  on: boolean;
  label: string;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={label}
      disabled={disabled}
      className={`switch${on ? " on" : ""}`}
      onClick={() => onChange(!on)}
    >
      <span className="switch-knob" />
    </button>
  );
}

/** A panel of the dialog: its heading, intro and content. */
export function PanelFrame({
  title,
  intro,
  actions,
  children,
}: {
  title: string;
  intro?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
}) {
  const id = useId();
  return (
    <section className="settings-section" aria-labelledby={id}>
      <div className="panel-title">
        <h2 id={id}>{title}</h2>
        {actions}
      </div>
      {intro && <p className="panel-intro">{intro}</p>}
      {children}
    </section>
  );
}

/** A titled group inside a panel, with an optional count and tools on the right. */
export function Group({
  title,
  count,
  description,
  tools,
  children,
}: {
  title: string;
  count?: ReactNode;
  description?: ReactNode;
  tools?: ReactNode;
  children: ReactNode;
}) {
  const id = useId();
  return (
    <section className="group" aria-labelledby={id}>
      <div className="group-head">
        <h3 id={id}>{title}</h3>
        {count !== undefined && <span className="tag">{count}</span>}
        {tools && <span className="group-tools">{tools}</span>}
      </div>
      {description && <p className="group-desc">{description}</p>}
      {children}
    </section>
  );
}

/** A labelled field with its hint and error under it. */
export function Field({
  label,
  hint,
  error,
  children,
}: {
  label: string;
  hint?: ReactNode;
  error?: string;
  children: (id: string, describedBy: string | undefined) => ReactNode;
}) {
  const id = useId();
  const hintId = `${id}-hint`;
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      {children(id, hint || error ? hintId : undefined)}
      {error ? (
        <span id={hintId} className="field-error" role="alert">
          {error}
        </span>
      ) : hint ? (
        <span id={hintId} className="field-hint">
          {hint}
        </span>
      ) : null}
    </div>
  );
}

/** A failure line; nothing when the text is empty. */
export function ErrorLine({ text, className = "" }: { text: string; className?: string }) {
  if (!text) return null;
  return (
    <div className={`error-line ${className}`} role="alert">
      <AlertCircle size={14} aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="panel-empty">{children}</p>;
}

/** A row's delete button: an icon with its title as its name. */
export function DeleteButton({ label, disabled, onClick }: { label: string; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className="icon-btn small"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      <Trash2 size={13} />
    </button>
  );
}

/** Tools by name and description. */
export function ToolList({ tools }: { tools: ToolInfo[] }) {
  return (
    <ul className="tool-list">
      {tools.map((t) => (
        <li key={t.name}>
          <span className="tool-name mono">{t.name}</span>
          <span className="tool-desc">{t.description}</span>
        </li>
      ))}
    </ul>
  );
}
