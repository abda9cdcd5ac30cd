// "记忆与技能": the notes kept across conversations and the installed skills.
import { Download, FolderOpen } from "lucide-react";
import { useState } from "react";
import type { MemoryEntry } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { useMemoryAndSkillsLoad } from "../../app/settings-hooks";
import { DeleteButton, Empty, ErrorLine, Group, PanelFrame } from "./controls";

/** Entries shown before "展开其余 %d 条". */
export const MEMORY_FOLD = 6;

function monthDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getMonth() + 1}月${d.getDate()}日`;
}

function MemoryRow({ m }: { m: MemoryEntry }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.memory);
  return (
    <li className="memory-row">
      <span className={`tag${m.kind === "project" ? " accent-tag" : ""}`}>
        {m.kind === "project" ? "项目" : "用户"}
      </span>
      <span className="memory-text">{m.text}</span>
      <span className="memory-date">{monthDay(m.updatedAt)}</span>
      <DeleteButton label="删除这条记忆" disabled={busy} onClick={() => void ctl.panels.library.forgetMemory(m.id)} />
    </li>
  );
}

function Memories() {
  const { ctl } = useApp();
  const list = useAppState((s) => s.panels.memories);
  const busy = useAppState((s) => s.panels.busy.memory);
  const error = useAppState((s) => s.panels.errors.memory);
  const [unfolded, setUnfolded] = useState(false);
  const [kind, setKind] = useState<"user" | "project">("user");
  const [text, setText] = useState("");
  const shown = unfolded ? list : list.slice(0, MEMORY_FOLD);
  const add = async () => {
    if (busy || !text.trim()) return;
    if (await ctl.panels.library.addMemory(kind, text)) setText("");
  };
  return (
    <Group
      title="记忆"
      count={`${list.length} 条`}
      description="跨对话保留的笔记：你的偏好和项目里的事实。每次新对话开始时模型都会读一遍。"
    >
      {list.length === 0 ? (
        <Empty>还没有记忆。对话中它自己会记，你也可以在这里加。</Empty>
      ) : (
        <ul className="memory-list card">
          {shown.map((m) => (
            <MemoryRow key={m.id} m={m} />
          ))}
        </ul>
      )}
      {list.length > MEMORY_FOLD && (
        <button type="button" className="btn ghost small fold-btn" onClick={() => setUnfolded(!unfolded)}>
          {unfolded ? "收起" : `展开其余 ${list.length - MEMORY_FOLD} 条`}
        </button>
      )}
      <div className="add-row">
        <select
          className="select"
          aria-label="记忆类型"
          value={kind}
          onChange={(e) => setKind(e.target.value as "user" | "project")}
        >
          <option value="user">用户</option>
          <option value="project">项目</option>
        </select>
        <input
          value={text}
          aria-label="新的记忆"
          placeholder="例如：回答用中文，不要长篇大论"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void add();
          }}
        />
        <button type="button" className="btn" disabled={busy || !text.trim()} onClick={() => void add()}>
          添加
        </button>
        {list.length > 0 && (
          <button
            type="button"
            className="btn ghost"
            title="清空全部记忆"
            disabled={busy}
            onClick={() => void ctl.panels.library.clearMemories()}
          >
            清空
          </button>
        )}
      </div>
      <ErrorLine text={error} />
    </Group>
  );
}

function Skills() {
  const { ctl } = useApp();
  const list = useAppState((s) => s.panels.skills);
  const busy = useAppState((s) => s.panels.busy.skill);
  const progress = useAppState((s) => s.panels.skillProgress);
  const error = useAppState((s) => s.panels.errors.skill);
  const [source, setSource] = useState("");
  const install = async () => {
    if (busy || !source.trim()) return;
    if (await ctl.panels.library.installSkill(source)) setSource("");
  };
  return (
    <Group
      title="技能"
      count={`${list.length} 个`}
      description="技能是针对某类任务的说明包，模型遇到对应的任务会自己去读。从 GitHub 地址安装，会下载整个技能目录。"
    >
      {list.length === 0 ? (
        <Empty>还没有安装技能。</Empty>
      ) : (
        <ul className="skill-list card">
          {list.map((s) => (
            <li key={s.name} className="skill-row">
              <span className="tag mono accent-tag">{s.name}</span>
              <span className="skill-desc">{s.description}</span>
              {(s.companion?.length ?? 0) > 0 && <span className="skill-files">+{s.companion!.length} 文件</span>}
              <DeleteButton label="删除这个技能" disabled={busy} onClick={() => void ctl.panels.library.removeSkill(s.name)} />
            </li>
          ))}
        </ul>
      )}
      <div className="add-row">
        <input
          className="mono"
          value={source}
          aria-label="技能的 GitHub 地址"
          placeholder="https://github.com/owner/repo/tree/main/skills/pdf"
          spellCheck={false}
          onChange={(e) => setSource(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void install();
          }}
        />
        <button type="button" className="btn" disabled={busy || !source.trim()} onClick={() => void install()}>
          <Download size={14} /> {busy ? "安装中…" : "安装"}
        </button>
        <button
          type="button"
          className="icon-btn"
          title="打开技能目录"
          aria-label="打开技能目录"
          onClick={() => void ctl.panels.library.revealSkills()}
        >
          <FolderOpen size={16} />
        </button>
      </div>
      {progress && (
        <p className="setting-desc" role="status">
          {progress}
        </p>
      )}
      <ErrorLine text={error} />
      <p className="note">
        仓库里有多个技能时，请填写到具体技能目录的地址。公开技能目录网站上的「一键安装」文本也可以直接粘贴到对话里，让模型替你安装。
      </p>
    </Group>
  );
}

export function MemoryPanel() {
  useMemoryAndSkillsLoad();
  return (
    <PanelFrame title="记忆与技能">
      <Memories />
      <Skills />
    </PanelFrame>
  );
}
