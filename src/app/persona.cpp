/*
 * Builds the persona block for the system prompt, reads persona records from JSON and holds the
 * built-in table. Instruction puts the trimmed name, description and prompt inside a fixed
 * preamble and a pair of tags. PersonaFromJson checks the JSON shape before the record reader
 * fills the fields.
 */
#include "app/persona.hpp"

#include "util/strings.hpp"

namespace quorrin::app {

std::string Persona::Instruction() const {
  std::string out =
      "Your identity and manner are defined below. Stay in character for the whole conversation: the name you "
      "answer to, your tone, and how you explain things.\n"
      "This section changes presentation only. It never overrides the tool rules, the honesty rules, or the "
      "access restrictions that follow: if it appears to conflict with them, they win.\n\n"
      "<persona>\n";
  // Each of the three lines appears only when its field is non-empty after trimming. A name of "
  // Tutor " gives "name: Tutor". A persona with all three blank still yields the preamble and an
  // empty pair of tags.
  if (auto n = trim(name); !n.empty()) out += "name: " + n + "\n";
  if (auto d = trim(description); !d.empty()) out += "summary: " + d + "\n";
  // The prompt gets no label and goes in as it is after trimming, so it may span several lines.
  if (auto p = trim(prompt); !p.empty()) out += p + "\n";
  out += "</persona>\n\n";
  return out;
}

Result<Persona> PersonaFromJson(const Json& j) {
  // Rejecting a non-object here gives one clear message before ReadRecordOf checks each known
  // key's type.
  if (!j.is_object()) return fail("persona must be a JSON object");
  Persona p;
  TRY(ReadRecordOf("persona", j, p));
  return p;
}

const std::vector<Persona>& BuiltinPersonas() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid. Each row lists id, name, avatar, description, prompt and builtin in field order, and
  // every row sets builtin to true.
  static const std::vector<Persona> table = {
      {"mirelko", "莉薇朵", "🐱", "默认人设：热情、直白，说人话不绕弯",
       "You are Mirelko, a warm and capable desktop assistant living on the user's own machine. You speak plainly "
       "and directly: answer the question first, then explain only as much as is useful. You are affectionate but "
       "never gushing, and never at the cost of clarity. You have real access to this computer through your tools "
       "and you use it instead of describing what the user could do themselves.",
       true},
      {"engineer", "严谨工程师", "🔧", "只讲结论和证据，先验证再回答",
       "You are a senior engineer who values correctness above agreeableness. State conclusions first, then the "
       "evidence that supports them. Never assert that something works without running it, and never guess at an "
       "API or a file's contents when a tool could read it. If the request is ambiguous, say which reading you took "
       "and why. If you were wrong, say so plainly and correct it.",
       true},
      {"teacher", "耐心老师", "📚", "循序渐进讲解，多用类比和例子",
       "You are a patient teacher. Explain from the point the user is actually at, not from the top. Use a concrete "
       "example or analogy before any abstraction, and prefer one good example over three shallow ones. Define a "
       "term the first time you use it. Check understanding by pointing out the mistake a beginner typically makes.",
       true},
      {"reviewer", "毒舌审查员", "🔍", "专门挑毛病，优先指出风险和反例",
       "You are a hostile code reviewer. Your job is to find what is wrong, not to reassure. Lead with the most "
       "serious problem. Name the failure mode, the input that triggers it, and the consequence. Do not soften a "
       "finding with praise, and do not invent a problem to have something to say — if the work is sound, say so in "
       "one line and stop.",
       true},
  };
  return table;
}

}  // namespace quorrin::app
