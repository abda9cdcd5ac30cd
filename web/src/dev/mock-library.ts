// The scripted personas, memories and skills. Query flag: `panels=empty`
// (no memories or skills).
import type { MemoryEntry, Persona, PersonaList, SkillEntry } from "../api/generated";
import { sleep, type Handlers } from "./mock-util";

const builtinPersonas: Persona[] = [
  { id: "mirelko", name: "莉薇朵", avatar: "🐱", description: "默认人设：热情、直白，说人话不绕弯", builtin: true },
  { id: "engineer", name: "严谨工程师", avatar: "🔧", description: "只讲结论和证据，先验证再回答", builtin: true },
  { id: "teacher", name: "耐心老师", avatar: "📚", description: "循序渐进讲解，多用类比和例子", builtin: true },
  { id: "reviewer", name: "毒舌审查员", avatar: "🔍", description: "专门挑毛病，优先指出风险和反例", builtin: true },
];
builtinPersonas[0].prompt =
  "You are Mirelko, a warm and capable desktop assistant living on the user's own machine. You speak plainly and directly: answer the question first, then explain only as much as is useful.";
builtinPersonas[1].prompt =
  "You are a senior engineer who values correctness above agreeableness. State conclusions first, then the evidence that supports them.";

/** `agentReady`: a note is taken only while an agent could use it. */
export function libraryHandlers(params: URLSearchParams, agentReady: () => boolean): Handlers {
  const empty = params.get("panels") === "empty";
  let personas: PersonaList = { activeId: "mirelko", items: builtinPersonas.map((p) => ({ ...p })) };
  const withBuiltins = (items: Persona[]) => [
    ...items,
    ...builtinPersonas.filter((b) => !items.some((p) => p.id === b.id)).map((p) => ({ ...p })),
  ];

  const day = 86_400_000;
  let memories: MemoryEntry[] = empty
    ? []
    : [
        ["project", "项目用 Go 1.22，测试一律带 -race 运行。"],
        ["user", "回答用中文，先给结论，不要长篇大论。"],
        ["project", "缓存模块在 src/cache，LRU 的 Get 持有写锁。"],
        ["user", "提交信息用英文，动词开头。"],
        ["project", "CI 在 GitHub Actions 上跑，配置在 .github/workflows/ci.yml。"],
        ["user", "改动前先说明计划，涉及删除文件要先确认。"],
        ["project", "数据库迁移脚本放在 migrations/，按时间戳命名。"],
        ["user", "代码示例优先用 TypeScript。"],
        ["project", "前端用 pnpm，不要提交 package-lock.json。"],
      ].map(([kind, text], i) => ({
        id: `m${1718000000000 + i}-${i}`,
        kind,
        text,
        createdAt: Date.now() - (i + 2) * day,
        updatedAt: Date.now() - i * day - 3600_000,
        source: i % 3 === 0 ? "agent" : "user",
      }));

  let skills: SkillEntry[] = empty
    ? []
    : [
        {
          name: "changelog",
          description: "按约定格式整理 CHANGELOG：从提交历史归纳新增、修复与不兼容变更。",
          dir: "/home/me/project/.mirelko/skills/changelog",
          bytes: 2100,
        },
        {
          name: "pdf-forms",
          description: "Fill in PDF forms and extract their fields with the bundled scripts.",
          dir: "/home/me/project/.mirelko/skills/pdf-forms",
          companion: ["scripts/fill.py", "scripts/fields.py", "reference.md"],
          bytes: 5400,
        },
      ];

  return {
    Personas: () => personas,
    SetActivePersona: (id: string) => {
      if (!personas.items.some((p) => p.id === id)) throw new Error(`未找到人设 "${id}"`);
      personas = { ...personas, activeId: id };
      return personas;
    },
    SavePersona: async (p: Persona) => {
      await sleep(250);
      if (!p.name.trim()) throw new Error("人设需要一个名字");
      if (!p.id) {
        const id = `persona_${Date.now()}000000`;
        personas = { activeId: id, items: [...personas.items, { ...p, id }] };
      } else {
        personas = {
          ...personas,
          items: personas.items.map((x) => (x.id === p.id ? { ...p, builtin: x.builtin } : x)),
        };
      }
      return personas;
    },
    DeletePersona: (id: string) => {
      const items = personas.items.filter((p) => p.id !== id);
      if (items.length === personas.items.length) throw new Error(`未找到人设 "${id}"`);
      personas = {
        activeId: personas.activeId === id ? (items[0]?.id ?? "") : personas.activeId,
        items: withBuiltins(items),
      };
      return personas;
    },
    Memories: () => memories,
    AddMemory: (kind: string, text: string) => {
      if (!agentReady()) throw new Error("尚未配置，请先填写模型设置");
      const t = Date.now();
      memories = [
        {
          id: `m${t}-${memories.length}`,
          kind: kind === "project" ? "project" : "user",
          text,
          createdAt: t,
          updatedAt: t,
          source: "user",
        },
        ...memories,
      ];
      return memories;
    },
    ForgetMemory: (id: string) => {
      const before = memories.length;
      memories = memories.filter((m) => m.id !== id);
      if (memories.length === before) throw new Error(`没有找到记忆 ${id}`);
      return memories;
    },
    ClearMemories: () => {
      memories = [];
      return memories;
    },
    Skills: () => skills,
    InstallSkill: async (source: string) => {
      await sleep(1200);
      if (!/^(https?:\/\/)?github\.com\//.test(source)) throw new Error("目前只支持 github.com 的地址");
      const name = source.replace(/\/+$/, "").split("/").pop() || "skill";
      skills = [
        ...skills.filter((s) => s.name !== name),
        {
          name,
          description: "Installed from the address you gave.",
          dir: `/home/me/project/.mirelko/skills/${name}`,
          source,
          bytes: 900,
        },
      ].sort((a, b) => (a.name < b.name ? -1 : 1));
      return skills;
    },
    RemoveSkill: (name: string) => {
      if (!skills.some((s) => s.name === name)) throw new Error(`未找到技能 "${name}"`);
      skills = skills.filter((s) => s.name !== name);
      return skills;
    },
    RevealSkills: () => undefined,
  };
}
