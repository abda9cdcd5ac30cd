// "助手人设": the personas, activation, deletion and the editor.
import { ArrowLeft, Plus } from "lucide-react";
import { useState } from "react";
import type { Persona } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { usePersonasLoad } from "../../app/settings-hooks";
import { AVATAR_CHOICES, clampGlyph, DEFAULT_AVATAR, emptyPersona, promptPreview } from "../../state/persona";
import { useConfirm } from "../common/confirm";
import { ErrorLine, Field, PanelFrame } from "./controls";

const INTRO =
  "人设决定助手叫什么名字、用什么语气说话。它写在系统提示词的最前面，只改变表达方式，不会放宽任何工具权限。";

const PROMPT_EXAMPLE =
  "You are Momo, a calm senior engineer. Answer with the conclusion first, then the evidence. Keep replies short and plain; say so when you are unsure.";

function PersonaEditor({ persona, onDone }: { persona: Persona; onDone: () => void }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.persona);
  const [p, setP] = useState(persona);
  const [error, setError] = useState("");
  const isNew = !persona.id;
  const set = (patch: Partial<Persona>) => setP({ ...p, ...patch });
  const avatar = p.avatar ?? "";
  const save = async () => {
    const text = await ctl.panels.personas.savePersona(p);
    if (text) setError(text);
    else onDone();
  };
  return (
    <div className="persona-editor">
      <div className="editor-head">
        <button type="button" className="icon-btn" title="返回列表" aria-label="返回列表" onClick={onDone}>
          <ArrowLeft size={16} />
        </button>
        <h3>{isNew ? "新建人设" : `编辑「${persona.name}」`}</h3>
      </div>
      <Field label="名字" hint="显示在每条回复的作者位置，也是模型自称的名字。">
        {(id, d) => (
          <input
            id={id}
            aria-describedby={d}
            value={p.name}
            placeholder="例如 小狐"
            onChange={(e) => set({ name: e.target.value })}
          />
        )}
      </Field>
      <Field label="徽标" hint="头像位置显示的字或表情，留空则使用程序图标。">
        {(id, d) => (
          <div className="avatar-choices" role="group" aria-describedby={d}>
            {AVATAR_CHOICES.map((a) => (
              <button
                key={a}
                type="button"
                className={`avatar-choice${avatar === a ? " on" : ""}`}
                aria-pressed={avatar === a}
                aria-label={`徽标 ${a}`}
                onClick={() => set({ avatar: a })}
              >
                {a}
              </button>
            ))}
            <input
              id={id}
              className="avatar-free"
              value={AVATAR_CHOICES.includes(avatar as (typeof AVATAR_CHOICES)[number]) ? "" : avatar}
              placeholder="自定义"
              aria-label="自定义徽标"
              onChange={(e) => set({ avatar: clampGlyph(e.target.value) })}
            />
          </div>
        )}
      </Field>
      <Field label="简介" hint="一句话介绍，显示在人设列表里。">
        {(id, d) => (
          <input
            id={id}
            aria-describedby={d}
            value={p.description ?? ""}
            placeholder="例如 沉稳、先给结论"
            onChange={(e) => set({ description: e.target.value })}
          />
        )}
      </Field>
      <Field label="设定" hint="写进系统提示词的身份与语气说明。用第二人称写「你是一个…」效果最好。">
        {(id, d) => (
          <textarea
            id={id}
            aria-describedby={d}
            rows={7}
            value={p.prompt ?? ""}
            placeholder={PROMPT_EXAMPLE}
            onChange={(e) => set({ prompt: e.target.value })}
          />
        )}
      </Field>
      <p className="note">
        {" "}
        设定原文会插在系统提示词最前面，后面紧跟工具调用规则、语言规则和权限说明。
        所以人设能改变语气，但不能让模型越过权限或凭空宣称结果。{" "}
      </p>
      <ErrorLine text={error} />
      <div className="editor-foot">
        {isNew && <span className="editor-note">保存后会立即切换到这个新人设。</span>}
        <button type="button" className="btn" onClick={onDone}>
          取消
        </button>
        <button type="button" className="btn primary" disabled={busy || !p.name.trim()} onClick={() => void save()}>
          {busy ? "保存中…" : "保存"}
        </button>
      </div>
    </div>
  );
}

function PersonaRow({ p, active, onEdit }: { p: Persona; active: boolean; onEdit: () => void }) {
  const { ctl } = useApp();
  const confirm = useConfirm();
  const busy = useAppState((s) => s.panels.busy.persona);
  return (
    <li className={`persona-card${active ? " active" : ""}`}>
      <button
        type="button"
        className="persona-main"
        aria-current={active ? "true" : undefined}
        title={active ? "使用中" : "使用这个人设"}
        onClick={() => !active && void ctl.panels.personas.activatePersona(p.id)}
      >
        <span className="persona-avatar big" aria-hidden="true">
          {p.avatar || DEFAULT_AVATAR}
        </span>
        <span className="persona-body">
          <span className="persona-name">
            {p.name}
            {active && <span className="tag ok">使用中</span>}
            {p.builtin && <span className="tag">内置</span>}
          </span>
          {p.description && <span className="persona-desc">{p.description}</span>}
          <span className="persona-prompt">{promptPreview(p.prompt)}</span>
        </span>
      </button>
      <span className="row-actions">
        <button type="button" className="btn ghost small" onClick={onEdit}>
          编辑
        </button>
        <button
          type="button"
          className="btn ghost small"
          disabled={busy}
          onClick={async () => {
            if (await confirm(`确定删除人设「${p.name}」吗？`)) void ctl.panels.personas.deletePersona(p.id);
          }}
        >
          删除
        </button>
      </span>
    </li>
  );
}

export function PersonaPanel() {
  const list = useAppState((s) => s.personas);
  const error = useAppState((s) => s.panels.errors.persona);
  const [editing, setEditing] = useState<Persona | null>(null);
  usePersonasLoad();
  return (
    <PanelFrame
      title="助手人设"
      intro={INTRO}
      actions={
        !editing && (
          <button type="button" className="btn small" onClick={() => setEditing(emptyPersona())}>
            <Plus size={14} /> 新建人设
          </button>
        )
      }
    >
      {editing ? (
        <PersonaEditor persona={editing} onDone={() => setEditing(null)} />
      ) : (
        <>
          <ErrorLine text={error} />
          <ul className="persona-list">
            {(list?.items ?? []).map((p) => (
              <PersonaRow key={p.id} p={p} active={p.id === list?.activeId} onEdit={() => setEditing(p)} />
            ))}
          </ul>
        </>
      )}
    </PanelFrame>
  );
}
