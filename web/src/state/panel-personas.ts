// The persona page: the list, the active persona and the editor's save.
import type { Persona, PersonaList } from "../api/generated";
import { errorText } from "./errors";
import { PanelPart } from "./panel-base";
import { personaToSave } from "./persona";

export class PersonaActions extends PanelPart {
  private persona(call: () => Promise<PersonaList>): Promise<boolean> {
    return this.busy("persona", "persona", async () => {
      this.dispatch({ type: "personas/set", list: await call() });
    });
  }

  async loadPersonas(): Promise<void> {
    try {
      this.dispatch({ type: "personas/set", list: await this.api.Personas() });
    } catch (e) {
      this.fail("persona", e);
    }
  }

  activatePersona(id: string): Promise<boolean> {
    if (this.s.personas?.activeId === id) return Promise.resolve(true);
    return this.persona(() => this.api.SetActivePersona(id));
  }

  deletePersona(id: string): Promise<boolean> {
    return this.persona(() => this.api.DeletePersona(id));
  }

  /** Saves a persona; "" on success, else the failure's text for the editor. */
  async savePersona(p: Persona): Promise<string> {
    this.dispatch({ type: "panel/busy", key: "persona", on: true });
    try {
      this.dispatch({ type: "personas/set", list: await this.api.SavePersona(personaToSave(p)) });
      return "";
    } catch (e) {
      return errorText(e);
    } finally {
      this.dispatch({ type: "panel/busy", key: "persona", on: false });
    }
  }
}
