// The composer's command menu ("/" or the plus button): attach, compact,
// export, new conversation and the other actions of the open conversation.
import { Cpu, Download, Eraser, FolderOpen, Layers, MessageSquarePlus, Settings, Shield, Upload } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { useApp, useAppState } from "../../app/context";
import type { PopoverName } from "./Pickers";
import { findConversation } from "../../state/conversation";

function MenuItem({
  icon,
  label,
  alias,
  description,
  onClick,
}: {
  icon: ReactNode;
  label: string;
  alias: string;
  description: string;
  onClick: () => void;
}) {
  return (
    <li>
      <button type="button" role="menuitem" className="menu-item" onClick={onClick}>
        <span className="menu-icon">{icon}</span>
        <span className="menu-label">{label}</span>
        <span className="menu-alias">{alias}</span>
        <span className="menu-desc">{description}</span>
      </button>
    </li>
  );
}

export function CommandMenu({
  onClose,
  onOpen,
  onUpload,
  onSettings,
  onWorkspace,
}: {
  onClose: () => void;
  onOpen: (p: PopoverName) => void;
  onUpload: () => void;
  onSettings: () => void;
  onWorkspace: () => void;
}) {
  const { ctl } = useApp();
  const current = useAppState((s) => s.permissions?.current.name);
  const workspace = useAppState((s) => s.permissions?.workspace);
  const folded = useAppState((s) => findConversation(s, s.activeId)?.messages.filter((m) => m.compacted).length ?? 0);
  const first = useRef<HTMLUListElement>(null);
  useEffect(() => first.current?.querySelector<HTMLButtonElement>("button")?.focus(), []);
  return (
    <div className="popover command-menu" role="menu" aria-label="添加与指令">
      <div className="menu-section">添加</div>
      <ul ref={first}>
        <MenuItem
          icon={<Upload size={15} />}
          label="上传文件"
          alias="file"
          description="图片或文本文件，作为上下文随消息发送"
          onClick={() => {
            onUpload();
            onClose();
          }}
        />
        <MenuItem
          icon={<MessageSquarePlus size={15} />}
          label="新建对话"
          alias="new"
          description="开始一个空白会话"
          onClick={() => {
            ctl.turns.newConversation();
            onClose();
          }}
        />
      </ul>
      <div className="menu-section">指令</div>
      <ul>
        <MenuItem
          icon={<Cpu size={15} />}
          label="模型"
          alias="model"
          description="选择本会话使用的模型"
          onClick={() => onOpen("models")}
        />
        <MenuItem
          icon={<Shield size={15} />}
          label="权限"
          alias="permission"
          description={`切换权限预设 · 当前：${current ?? "未知"}`}
          onClick={() => onOpen("permissions")}
        />
        <MenuItem
          icon={<FolderOpen size={15} />}
          label="工作目录"
          alias="workspace"
          description={workspace || "选择沙箱与命令的工作目录"}
          onClick={() => {
            onWorkspace();
            onClose();
          }}
        />
        <MenuItem
          icon={<Layers size={15} />}
          label="压缩上下文"
          alias="compact"
          description={folded > 0 ? `已折叠 ${folded} 条；再次压缩更早的部分` : "把较早的对话压成一条摘要，腾出上下文"}
          onClick={() => {
            onClose();
            void ctl.turns.compact().then((report) => ctl.session.notify(report || "已压缩较早的对话", !!report));
          }}
        />
        <MenuItem
          icon={<Settings size={15} />}
          label="设置"
          alias="settings"
          description="账号、模型服务与通用选项"
          onClick={() => {
            onClose();
            onSettings();
          }}
        />
        <MenuItem
          icon={<Download size={15} />}
          label="导出"
          alias="export"
          description="将当前会话内容导出为 Markdown"
          onClick={() => {
            ctl.turns.exportConversation();
            onClose();
          }}
        />
        <MenuItem
          icon={<Eraser size={15} />}
          label="清空"
          alias="clear"
          description="删除本机保存的全部会话记录"
          onClick={() => {
            ctl.turns.clearAll();
            onClose();
          }}
        />
      </ul>
    </div>
  );
}
