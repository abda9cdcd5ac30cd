// The memory and skills page: notes kept across conversations and the
// installed skill packs.
import { PanelPart } from "./panel-base";

export class LibraryActions extends PanelPart {
  async loadMemoryAndSkills(): Promise<void> {
    const memories = this.api.Memories().then(
      (list) => this.dispatch({ type: "memories/set", list }),
      (e) => this.fail("memory", e),
    );
    const skills = this.api.Skills().then(
      (list) => this.dispatch({ type: "skills/set", list }),
      (e) => this.fail("skill", e),
    );
    await Promise.all([memories, skills]);
  }

  /** Adds a note; true on success (the field is then cleared). */
  addMemory(kind: "user" | "project", text: string): Promise<boolean> {
    const t = text.trim();
    if (!t) return Promise.resolve(false);
    return this.busy("memory", "memory", async () => {
      this.dispatch({ type: "memories/set", list: await this.api.AddMemory(kind, t) });
    });
  }

  forgetMemory(id: string): Promise<boolean> {
    return this.busy("memory", "memory", async () => {
      this.dispatch({ type: "memories/set", list: await this.api.ForgetMemory(id) });
    });
  }

  clearMemories(): Promise<boolean> {
    return this.busy("memory", "memory", async () => {
      this.dispatch({ type: "memories/set", list: await this.api.ClearMemories() });
    });
  }

  /** Installs a skill; true on success (the field is then cleared). */
  async installSkill(source: string): Promise<boolean> {
    const src = source.trim();
    if (!src) return false;
    this.dispatch({ type: "skills/progress", text: "正在下载…" });
    try {
      return await this.busy("skill", "skill", async () => {
        this.dispatch({ type: "skills/set", list: await this.api.InstallSkill(src) });
      });
    } finally {
      this.dispatch({ type: "skills/progress", text: "" });
    }
  }

  removeSkill(name: string): Promise<boolean> {
    return this.busy("skill", "skill", async () => {
      this.dispatch({ type: "skills/set", list: await this.api.RemoveSkill(name) });
    });
  }

  async revealSkills(): Promise<void> {
    try {
      await this.api.RevealSkills();
    } catch (e) {
      this.fail("skill", e);
    }
  }
}
