// Pure rules of the persona panel: the prompt preview, the avatar glyph and
// the record a save sends.
import type { Persona } from "../api/generated";
import { squash } from "./format";

export const DEFAULT_AVATAR = "🐱";
export const AVATAR_CHOICES = ["🐱", "🦊", "🐺", "🐰", "🔧", "📚", "🔍", "✨", "🌙", "🍀"] as const;
export const GLYPH_MAX = 4;
export const PREVIEW_MAX = 110;

/** The prompt as the list shows it: white space squashed, cut to 110 characters with "…". */
export function promptPreview(prompt: string | undefined): string {
  const s = squash(prompt ?? "");
  if (!s) return "未填写设定，使用默认说话方式。";
  const chars = [...s];
  return chars.length > PREVIEW_MAX ? `${chars.slice(0, PREVIEW_MAX).join("")}…` : s;
}

function graphemes(text: string): string[] {
  const Seg = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (Seg) return [...new Seg(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment);
  return [...text];
}

/** A typed avatar glyph, cut to at most four characters (an emoji counts as one). */
export function clampGlyph(text: string): string {
  const g = graphemes(text);
  return g.length > GLYPH_MAX ? g.slice(0, GLYPH_MAX).join("") : text;
}

export function emptyPersona(): Persona {
  return { id: "", name: "", avatar: DEFAULT_AVATAR, description: "", prompt: "" };
}

/** What a save sends: the fields trimmed; the id and the built-in flag as they were. */
export function personaToSave(p: Persona): Persona {
  const out: Persona = {
    id: p.id,
    name: p.name.trim(),
    avatar: (p.avatar ?? "").trim(),
    description: (p.description ?? "").trim(),
    prompt: (p.prompt ?? "").trim(),
  };
  if (p.builtin) out.builtin = true;
  return out;
}
