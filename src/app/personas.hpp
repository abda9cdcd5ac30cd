// The persona list kept in prefs.json: the stored personas followed by
// every built-in one that is not stored, and the active id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/persona.hpp"
#include "util/error.hpp"

namespace quorrin::app {

struct PersonaList {
  std::string activeId;
  std::vector<Persona> items;

  // The item with activeId, else the first, else none.
  std::optional<Persona> Active() const;
};
QUORRIN_RECORD(PersonaList, activeId, items)

PersonaList LoadPersonas();
// Replaces personas and activePersona in prefs.json (one load-change-save).
Status SavePersonas(const std::string& activeId, const std::vector<Persona>& items);

}  // namespace quorrin::app
