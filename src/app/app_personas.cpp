// Persona operations: list, save, delete, activate; the active persona's
// instruction goes to the live agent after every change.
#include <chrono>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

namespace {

bool has_id(const PersonaList& l, const std::string& id) {
  for (const auto& p : l.items)
    if (p.id == id) return true;
  return false;
}

std::string new_persona_id(const PersonaList& l) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string base = fmt::format("persona_{}", ns);
  std::string id = base;
  for (int i = 1; has_id(l, id); ++i) id = fmt::format("{}_{}", base, i);
  return id;
}

Error save_error(const Error& e) { return Error::wrapped("保存人设失败：" + e.text(), e); }

}  // namespace

void App::applyPersona(const std::shared_ptr<agent::Agent>& ag) {
  if (!ag) return;
  auto active = LoadPersonas().Active();
  ag->SetPersona(active ? active->Instruction() : std::string());
}

PersonaList App::Personas() { return LoadPersonas(); }

WithError<PersonaList> App::SavePersona(const Persona& in) {
  Persona p = in;
  p.name = trim(p.name);
  if (p.name.empty()) return {LoadPersonas(), Error("人设需要一个名字")};
  p.id = trim(p.id);
  p.avatar = trim(p.avatar);
  p.description = trim(p.description);
  p.prompt = trim(p.prompt);
  PersonaList list = LoadPersonas();
  if (p.id.empty()) {
    p.id = new_persona_id(list);
    list.activeId = p.id;
  }
  bool replaced = false;
  for (auto& item : list.items) {
    if (item.id == p.id) {
      p.builtin = item.builtin;
      item = p;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.items.push_back(p);
  if (auto st = SavePersonas(list.activeId, list.items); !st) return {LoadPersonas(), save_error(st.error())};
  applyPersona(agent());
  return {list, std::nullopt};
}

WithError<PersonaList> App::DeletePersona(const std::string& rawID) {
  std::string id = trim(rawID);
  if (id.empty()) return {LoadPersonas(), Error("缺少人设 ID")};
  PersonaList list = LoadPersonas();
  std::vector<Persona> kept;
  for (const auto& p : list.items)
    if (p.id != id) kept.push_back(p);
  if (kept.size() == list.items.size()) return {list, Error(fmt::format("未找到人设 {}", quote(id)))};
  std::string active = list.activeId;
  if (active == id) active = kept.empty() ? std::string() : kept.front().id;
  if (auto st = SavePersonas(active, kept); !st) return {LoadPersonas(), save_error(st.error())};
  applyPersona(agent());
  return {LoadPersonas(), std::nullopt};
}

WithError<PersonaList> App::SetActivePersona(const std::string& rawID) {
  std::string id = trim(rawID);
  PersonaList list = LoadPersonas();
  if (!has_id(list, id)) return {list, Error(fmt::format("未找到人设 {}", quote(id)))};
  if (auto st = SavePersonas(id, list.items); !st) return {LoadPersonas(), save_error(st.error())};
  list.activeId = id;
  applyPersona(agent());
  return {list, std::nullopt};
}

}  // namespace quorrin::app
