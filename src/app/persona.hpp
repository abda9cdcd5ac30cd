// A persona: what the assistant calls itself and how it talks. The record
// is stored in prefs.json; its Instruction() text goes into the system
// prompt ahead of the tool rules, which it never overrides.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::app {

struct Persona {
  std::string id;
  std::string name;
  std::string avatar;       // omitted from JSON when empty
  std::string description;  // omitted when empty
  std::string prompt;       // omitted when empty
  bool builtin = false;     // omitted when false

  // The block handed to the system prompt; avatar and id are not part of it.
  std::string Instruction() const;

  bool operator==(const Persona&) const = default;
};

Json PersonaToJson(const Persona& p);
// Strict: a known key of the wrong type is an error.
Result<Persona> PersonaFromJson(const Json& j);

// The four built-in personas, in table order, all flagged builtin.
const std::vector<Persona>& BuiltinPersonas();
inline constexpr const char* kDefaultPersonaID = "mirelko";

}  // namespace quorrin::app
