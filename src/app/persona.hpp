// A persona: what the assistant calls itself and how it talks. The record
// is stored in prefs.json; its Instruction() text goes into the system
// prompt ahead of the tool rules, which it never overrides.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

struct Persona {
  std::string id;
  std::string name;
  std::string avatar;
  std::string description;
  std::string prompt;
  bool builtin = false;

  // The block handed to the system prompt; avatar and id are not part of it.
  std::string Instruction() const;

  bool operator==(const Persona&) const = default;
};

QUORRIN_RECORD(Persona, id, name, QUORRIN_OMIT_EMPTY(avatar), QUORRIN_OMIT_EMPTY(description), QUORRIN_OMIT_EMPTY(prompt),
               QUORRIN_OMIT_EMPTY(builtin))
// Strict: a known key of the wrong type is an error ("persona: \"name\"
// must be a string").
Result<Persona> PersonaFromJson(const Json& j);

// The four built-in personas, in table order, all flagged builtin.
const std::vector<Persona>& BuiltinPersonas();
inline constexpr const char* kDefaultPersonaID = "mirelko";

}  // namespace quorrin::app
