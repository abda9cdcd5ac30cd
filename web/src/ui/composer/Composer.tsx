import { ArrowUp, ChevronDown, FolderOpen, Plus, Shield, Square, Users } from "lucide-react";
import {
  lazy,
  memo,
  Suspense,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import type { PermissionPreset } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { useTicker } from "../../app/hooks";
import { anyStreamActive, isBusy } from "../../state/conversation";
import { formatElapsed } from "../../state/format";
import type { LiveState } from "../../state/types";
import { CommandMenu } from "./CommandMenu";
import { ModelPicker, PermissionPicker, PersonaPicker, type PopoverName } from "./Pickers";
import { ActivityPanel, QueuePanel, SubagentPanel, TaskPanel, TracePanel } from "./SidePanels";

import { EMPTY_QUEUE, Notice, Stats, StepsBlock, Tray } from "./ComposerStatus";

// The dialogs are in the questions' chunk, not in the page's first script.
const PresetConfirm = lazy(() => import("../gates/QuestionDialogs").then((m) => ({ default: m.PresetConfirm })));
const WorkspaceDialog = lazy(() => import("../gates/QuestionDialogs").then((m) => ({ default: m.WorkspaceDialog })));

/** A finished turn left something to look back at. */
function hasActivity(live: LiveState): boolean {
  return live.steps.length > 0 || !!live.reasoning || live.todos.length > 0 || Object.keys(live.subagents).length > 0;
}

function Input({ onSend }: { onSend: () => void }) {
  const { ctl } = useApp();
  const draft = useAppState((s) => s.draft);
  const configured = useAppState((s) => s.connection.configured);
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(208, el.scrollHeight)}px`;
  }, [draft]);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing && e.keyCode !== 229) {
      e.preventDefault();
      onSend();
    }
  };
  const onPaste = (e: ClipboardEvent) => {
    const files = [...e.clipboardData.files];
    if (files.length > 0) {
      e.preventDefault();
      void ctl.turns.attachFiles(files);
    }
  };
  const placeholder = configured
    ? "发消息给 Mirelko…（Enter 发送，Shift+Enter 换行）"
    : "请先在设置中填写 Base URL 与 API Key";
  return (
    <textarea
      ref={ref}
      className="input"
      rows={1}
      value={draft}
      placeholder={placeholder}
      aria-label="消息"
      onChange={(e) => ctl.store.dispatch({ type: "draft/set", text: e.target.value })}
      onKeyDown={onKey}
      onPaste={onPaste}
    />
  );
}

export const Composer = memo(function Composer({ onSettings }: { onSettings: () => void }) {
  const { ctl, bridge } = useApp();
  const convId = useAppState((s) => s.activeId);
  const live = useAppState((s) => s.live[s.activeId]);
  const busy = useAppState((s) => isBusy(s, s.activeId));
  const othersBusy = useAppState((s) => anyStreamActive(s) && !isBusy(s, s.activeId));
  const queue = useAppState((s) => s.queues[s.activeId] ?? EMPTY_QUEUE);
  const canSend = useAppState((s) => s.draft.trim() !== "" || s.pending.length > 0);
  const attachError = useAppState((s) => s.attachError);
  const settings = useAppState((s) => s.settings);
  const snap = useAppState((s) => s.permissions);
  const modes = useAppState((s) => s.modes);
  const personas = useAppState((s) => s.personas);
  const [popover, setPopover] = useState<PopoverName | null>(null);
  const [confirming, setConfirming] = useState<PermissionPreset | null>(null);
  const [askPath, setAskPath] = useState(false);
  const [dragging, setDragging] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const now = useTicker(busy, 500);

  const persona = useMemo(
    () => personas?.items.find((p) => p.id === personas.activeId) ?? personas?.items[0],
    [personas],
  );

  // Popovers close on Escape and on any press outside them and their buttons.
  useEffect(() => {
    if (!popover) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as HTMLElement;
      if (!t.closest(".popover, [data-popover-button]")) setPopover(null);
    };
    // Marked as handled, so the same Escape does not also stop the reply.
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setPopover(null);
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [popover]);

  const toggle = (p: PopoverName) => setPopover((cur) => (cur === p ? null : p));
  const send = () => void ctl.turns.sendFromComposer(ctl.store.getState().draft);
  const workspace = () => {
    if (bridge.kind === "window") void ctl.session.pickWorkspace();
    else setAskPath(true);
  };
  const choosePreset = (p: PermissionPreset) => {
    setPopover(null);
    if (p.confirm && p.id !== snap?.current.id) setConfirming(p);
    else void ctl.session.setPermission(p.id);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    void ctl.turns.attachFiles([...e.dataTransfer.files]);
  };

  const wsPath = snap?.workspace ?? "";
  const wsName = wsPath.split(/[\\/]/).filter(Boolean).pop() ?? "";
  const danger = snap?.current.id === "danger-full-access";
  const sendTitle = busy ? "排队：当前回合结束后发送" : othersBusy ? "排队：另一个对话正在生成，结束后发送" : "发送";

  return (
    <footer className="composer" ref={root}>
      <div className="composer-inner">
        <div className="composer-panels">
          {busy && live && <TracePanel live={live} busy />}
          {busy && live && live.todos.length > 0 && <TaskPanel live={live} />}
          {busy && live && Object.keys(live.subagents).length > 0 && <SubagentPanel live={live} convId={convId} />}
          {!busy && live && hasActivity(live) && <ActivityPanel live={live} convId={convId} />}
          {queue.length > 0 && <QueuePanel entries={queue} convId={convId} />}
          {busy && live && <div className="elapsed">深度哈气中，用时 {formatElapsed(now - live.startedAt)} …</div>}
          {busy && live && live.steps.length > 0 && <StepsBlock live={live} busy={busy} />}
        </div>

        <div
          className={`input-box${busy ? " busy" : ""}${dragging ? " dragging" : ""}`}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
        >
          <Tray />
          <Input onSend={send} />
          <div className="bar">
            <button
              type="button"
              className={`round-btn${popover === "commands" ? " on" : ""}`}
              title="添加与指令"
              aria-label="添加与指令"
              aria-expanded={popover === "commands"}
              data-popover-button
              onClick={() => toggle("commands")}
            >
              <Plus size={16} />
            </button>
            <button
              type="button"
              className="pill"
              title={`当前人设：${persona?.name ?? "Mirelko"}`}
              aria-label={`当前人设：${persona?.name ?? "Mirelko"}`}
              aria-expanded={popover === "personas"}
              data-popover-button
              onClick={() => toggle("personas")}
            >
              <span aria-hidden="true">{persona?.avatar || "🐱"}</span>
              <span className="pill-text">{persona?.name ?? "Mirelko"}</span>
            </button>
            <button
              type="button"
              className={`icon-btn toggle${modes.collab ? " on" : ""}`}
              title={modes.collab ? "多 Agent 协作已开启：任务会拆分给并行子代理" : "开启多 Agent 协作"}
              aria-label={modes.collab ? "多 Agent 协作已开启：任务会拆分给并行子代理" : "开启多 Agent 协作"}
              aria-pressed={!!modes.collab}
              onClick={() => void ctl.session.toggleCollab()}
            >
              <Users size={15} />
            </button>
            <button
              type="button"
              className="pill model"
              title={settings.baseURL}
              aria-label={`模型：${settings.model || "未指定模型"}`}
              aria-expanded={popover === "models"}
              data-popover-button
              onClick={() => toggle("models")}
            >
              <span className="pill-text">{settings.model || "未指定模型"}</span>
              <ChevronDown size={13} />
            </button>
            <span className="bar-space" />
            {busy && settings.stream && (
              <button
                type="button"
                className="round-btn stop"
                title="停止生成"
                aria-label="停止生成"
                onClick={() => ctl.turns.stop()}
              >
                <Square size={13} fill="currentColor" />
              </button>
            )}
            <button
              type="button"
              className="round-btn send"
              title={sendTitle}
              aria-label={sendTitle}
              disabled={!canSend}
              onClick={send}
            >
              <ArrowUp size={16} />
            </button>
          </div>
          {popover === "commands" && (
            <CommandMenu
              onClose={() => setPopover(null)}
              onOpen={(p) => setPopover(p)}
              onUpload={() => fileInput.current?.click()}
              onSettings={onSettings}
              onWorkspace={workspace}
            />
          )}
          {popover === "models" && <ModelPicker onClose={() => setPopover(null)} />}
          {popover === "personas" && <PersonaPicker onClose={() => setPopover(null)} />}
          {popover === "permissions" && <PermissionPicker onChoose={choosePreset} />}
        </div>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          onChange={(e) => {
            void ctl.turns.attachFiles([...(e.target.files ?? [])]);
            e.target.value = "";
          }}
        />
        {attachError && (
          <div className="result-line warn" role="alert">
            {attachError}
          </div>
        )}
        <Notice />
        <div className="composer-foot">
          <button
            type="button"
            className="foot-btn"
            title={wsPath || "选择工作目录"}
            aria-label={`工作目录：${wsPath || "选择工作目录"}`}
            onClick={workspace}
          >
            <FolderOpen size={13} />
            <span>{wsName || "未设置工作目录"}</span>
          </button>
          <button
            type="button"
            className={`foot-btn${danger ? " danger" : ""}`}
            title={`访问模式，当前：${snap?.current.name ?? "权限"}`}
            aria-label={`访问模式，当前：${snap?.current.name ?? "权限"}`}
            aria-expanded={popover === "permissions"}
            data-popover-button
            onClick={() => toggle("permissions")}
          >
            <Shield size={13} />
            <span>{snap?.current.name ?? "权限"}</span>
          </button>
          <Stats live={live} busy={busy} />
        </div>
      </div>
      <Suspense fallback={null}>
        {confirming && <PresetConfirm preset={confirming} onDone={() => setConfirming(null)} />}
        {askPath && <WorkspaceDialog onDone={() => setAskPath(false)} />}
      </Suspense>
    </footer>
  );
});
