// The page's keyboard shortcuts: one table that both the key handler and
// the help sheet read, and the rule deciding what a key press does.
//
// Keys with Ctrl (⌘ on a Mac) work everywhere, in a text field too; bare
// keys only where no text is being typed. None of them takes a key the
// browser keeps for itself (new tab or window, close, reload, address
// bar), so in a browser tab they clash with nothing the user relies on.

export type ShortcutAction = "newConversation" | "search" | "find" | "settings" | "toggleSidebar" | "help" | "stop";

/** True on macOS, where the modifier is ⌘ rather than Ctrl. */
export const onMac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const MOD = onMac ? "⌘" : "Ctrl";

/** The shortcuts as the help sheet lists them: keys shown, each alternative a list of key caps. */
export const SHORTCUTS: { action: ShortcutAction; keys: string[][]; label: string }[] = [
  { action: "newConversation", keys: [[MOD, "Shift", "O"]], label: "新建对话" },
  { action: "search", keys: [[MOD, "K"]], label: "搜索所有对话" },
  { action: "find", keys: [[MOD, "F"]], label: "在当前对话中查找" },
  { action: "settings", keys: [[MOD, ","]], label: "打开设置" },
  { action: "toggleSidebar", keys: [[MOD, "B"]], label: "显示或隐藏侧边栏" },
  { action: "stop", keys: [["Esc"]], label: "停止生成（输入框为空时）" },
  { action: "help", keys: [["?"], [MOD, "/"]], label: "显示快捷键" },
];

/** The parts of a key event the rule reads. */
export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

/** Where the key was pressed. */
export interface KeyPlace {
  /** Focus is in a text field, the composer included. */
  typing: boolean;
  /** Focus is in the composer. */
  inComposer: boolean;
  /** The composer holds nothing but blanks. */
  composerEmpty: boolean;
  /** The open conversation is producing a reply. */
  busy: boolean;
  /** A dialog is open: it owns the keyboard. */
  dialogOpen: boolean;
}

/** The key's letter in a layout-independent way: the character when it is plain ASCII, else the physical key. */
function letter(e: KeyPress): string {
  if (e.key.length === 1 && e.key.charCodeAt(0) < 128) return e.key.toLowerCase();
  const m = /^Key([A-Z])$/.exec(e.code ?? "");
  return m ? m[1].toLowerCase() : e.key;
}

/** What a key press does, or null when it is not a shortcut here. */
export function shortcutFor(e: KeyPress, at: KeyPlace): ShortcutAction | null {
  // Keys that compose a character in an input method are the method's.
  if (e.isComposing || at.dialogOpen || e.altKey) return null;
  const mod = e.ctrlKey || e.metaKey;
  if (mod) {
    const k = letter(e);
    // Some layouts reach "/" only with Shift.
    if (k === "/" || k === "?") return "help";
    if (e.shiftKey) return k === "o" ? "newConversation" : null;
    switch (k) {
      case "k":
        return "search";
      case "f":
        return "find";
      case ",":
        return "settings";
      case "b":
        return "toggleSidebar";
      default:
        return null;
    }
  }
  if (e.key === "?" && !at.typing) return "help";
  // Escape stops a reply only when it can mean nothing else: in an empty
  // composer or outside any text field. In a composer holding a draft it
  // keeps its own meaning.
  if (e.key === "Escape" && at.busy && (at.inComposer ? at.composerEmpty : !at.typing)) return "stop";
  return null;
}

/** Whether `el` takes typed text. */
export function isTyping(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) {
    return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file"].includes(el.type);
  }
  return (el as HTMLElement).isContentEditable === true;
}
