import { Check, MessageSquare, Pencil, Plus, Settings, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { useApp, useAppState } from "../../app/context";
import { groupByDay, isBusy } from "../../state/conversation";
import type { SearchHit } from "../../state/search";
import type { Conversation } from "../../state/types";
import { SearchField, SearchResults, useConversationSearch } from "./SidebarSearch";

const Row = memo(function Row({
  conv,
  active,
  busy,
  openBusy,
}: {
  conv: Conversation;
  active: boolean;
  busy: boolean;
  openBusy: boolean;
}) {
  const { ctl } = useApp();
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(conv.title);
  const save = () => {
    setEditing(false);
    ctl.turns.rename(conv.id, title);
  };
  return (
    <li className={`conv-row${active ? " active" : ""}`}>
      {editing ? (
        <div className="conv-edit">
          <input
            autoFocus
            value={title}
            aria-label="对话标题"
            onChange={(e) => setTitle(e.target.value)}
            onBlur={save}
            onKeyDown={(e) => {
              if (e.key === "Enter") save();
              else if (e.key === "Escape") {
                setTitle(conv.title);
                setEditing(false);
              }
            }}
          />
          <Check size={14} className="muted" />
        </div>
      ) : (
        <>
          <button
            type="button"
            className="conv-open"
            aria-current={active ? "true" : undefined}
            onClick={() => ctl.turns.openConversation(conv.id)}
          >
            {busy ? (
              <span className="busy-dot" title="正在生成回复" />
            ) : (
              <MessageSquare size={14} className="conv-icon" />
            )}
            <span className="conv-title">{conv.title}</span>
          </button>
          <span className="conv-actions">
            <button
              type="button"
              className="icon-btn small"
              title="重命名"
              aria-label="重命名"
              onClick={() => {
                if (openBusy) return;
                setTitle(conv.title);
                setEditing(true);
              }}
            >
              <Pencil size={13} />
            </button>
            <button
              type="button"
              className="icon-btn small"
              title={busy ? "正在生成，不能删除" : "删除"}
              aria-label={busy ? "正在生成，不能删除" : "删除"}
              disabled={busy}
              onClick={() => ctl.turns.deleteConversation(conv.id)}
            >
              <Trash2 size={13} />
            </button>
          </span>
        </>
      )}
    </li>
  );
});

function ConversationGroups({
  groups,
  activeId,
  busyOf,
  openBusy,
}: {
  groups: ReturnType<typeof groupByDay>;
  activeId: string;
  busyOf: (id: string) => boolean;
  openBusy: boolean;
}) {
  return (
    <>
      {groups.length === 0 && <p className="empty muted">还没有对话记录</p>}
      {groups.map((g) => (
        <section key={g.label} className="conv-group">
          <h3>{g.label}</h3>
          <ul>
            {g.items.map((c) => (
              <Row key={c.id} conv={c} active={c.id === activeId} busy={busyOf(c.id)} openBusy={openBusy} />
            ))}
          </ul>
        </section>
      ))}
    </>
  );
}

/**
 * `onPicked`: the sidebar lies over the chat and gives way once a conversation is opened or made, or the settings open.
 * `focusSearch` changing focuses the search field; `onOpenHit` opens a search result at its match.
 */
export function Sidebar({
  onSettings,
  onPicked,
  focusSearch,
  onOpenHit,
}: {
  onSettings: () => void;
  onPicked?: () => void;
  focusSearch: number;
  onOpenHit: (hit: SearchHit, query: string) => void;
}) {
  const { ctl } = useApp();
  const conversations = useAppState((s) => s.conversations);
  const activeId = useAppState((s) => s.activeId);
  const streams = useAppState((s) => s.streams);
  const configured = useAppState((s) => s.connection.configured);
  const failed = useAppState((s) => (s.connection.configured ? (s.connection.failed ?? "") : ""));
  const toolCount = useAppState((s) => s.connection.tools.length);
  const busyOf = (id: string) => isBusy({ streams }, id);
  const openBusy = busyOf(activeId);
  const groups = groupByDay(conversations, new Date());
  const search = useConversationSearch();
  const open = (hit: SearchHit | undefined) => {
    if (!hit) return;
    onOpenHit(hit, search.effective);
    onPicked?.();
  };
  return (
    <aside
      className="sidebar"
      aria-label="对话列表"
      onClick={(e) =>
        onPicked && (e.target as HTMLElement).closest(".conv-open, .new-conv, .sidebar-foot button") && onPicked()
      }
      onKeyDown={(e) => e.key === "Escape" && onPicked?.()}
    >
      <div className="brand">
        <img src="./appicon.png" alt="" width={28} height={28} />
        <span className="brand-name">Mirelko</span>
        <span className={`badge${failed ? " error" : configured ? " ok" : ""}`} title={failed || undefined}>
          {failed ? "连接异常" : configured ? "已连接" : "未配置"}
        </span>
      </div>
      <button type="button" className="btn new-conv" disabled={openBusy} onClick={() => ctl.turns.newConversation()}>
        <Plus size={15} /> 新建对话
      </button>
      <SearchField
        query={search.query}
        setQuery={search.setQuery}
        focusAt={focusSearch}
        active={search.active}
        count={search.hits.length}
        onMove={search.move}
        onEnter={() => open(search.hits[search.active])}
      />
      <nav className="conv-list">
        {search.effective ? (
          <SearchResults hits={search.hits} query={search.effective} active={search.active} onOpen={open} />
        ) : (
          <ConversationGroups groups={groups} activeId={activeId} busyOf={busyOf} openBusy={openBusy} />
        )}
      </nav>
      <footer className="sidebar-foot">
        <span className="muted small">{toolCount > 0 ? `${toolCount} 个工具` : "工具未加载"}</span>
        <button type="button" className="btn ghost small" onClick={onSettings}>
          <Settings size={14} /> 设置
        </button>
      </footer>
    </aside>
  );
}
