/*
 * Builds the persona list from prefs.json: the stored personas, then each built-in one whose id is
 * not stored. Saves the list back through one prefs update.
 */
#include "app/personas.hpp"

#include "app/prefs.hpp"

namespace quorrin::app {

std::optional<Persona> PersonaList::Active() const {
  for (const auto& p : items)
    if (p.id == activeId) return p;
  if (!items.empty()) return items.front();
  return std::nullopt;
}

PersonaList LoadPersonas() {
  auto [prefs, ok] = LoadPrefs();
  PersonaList list;
  if (ok) list.items = prefs.personas;
  for (const auto& b : BuiltinPersonas()) {
    bool stored = false;
    // A stored persona with a built-in's id replaces that built-in and keeps its stored place.
    for (const auto& p : list.items) stored = stored || p.id == b.id;
    if (!stored) list.items.push_back(b);
  }
  list.activeId = ok && !prefs.activePersona.empty() ? prefs.activePersona : kDefaultPersonaID;
  bool found = false;
  for (const auto& p : list.items) found = found || p.id == list.activeId;
  // An active id that names no item falls back to the first item.
  if (!found) list.activeId = list.items.empty() ? std::string() : list.items.front().id;
  return list;
}

Status SavePersonas(const std::string& activeId, const std::vector<Persona>& items) {
  // The change always returns true, so the file is saved even when the load failed.
  return UpdatePrefs([&](Prefs& p, bool) {
    p.personas = items;
    p.activePersona = activeId;
    return true;
  });
}

}  // namespace quorrin::app
