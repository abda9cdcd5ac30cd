/*
 * Describes the operation table and the records it uses as JSON for the page, and checks that
 * description for consistency. Records are built from the field lists of a fixed set of types and
 * the records those hold, then sorted by name. reach() walks from every operation's parameters and
 * result, plus the stream chunk, to find the records in use. DescriptionProblems reports malformed
 * type names, referred names with no description, and described records nothing reaches.
 * DescribeOperations emits only the reachable records.
 */
#include "app/description.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "account/records.hpp"
#include "agent/agent.hpp"
#include "app/account_records.hpp"
#include "app/chunks.hpp"
#include "app/operations.hpp"
#include "app/personas.hpp"
#include "app/presets.hpp"
#include "app/records.hpp"
#include "memory/store.hpp"
#include "skills/skill.hpp"
#include "util/record.hpp"

namespace quorrin::app {

namespace {

// Every record the page meets: those the operations take and answer and
// the stream chunk, with the records they hold, each described from its
// field list.
std::vector<RecordDescription> build_records() {
  auto r = DescribeRecordsFrom<StreamChunk, AccountSnapshot, agent::CompactionOutcome, HistoryTurn, MCPServerStatus,
                               memory::Entry, PermissionSnapshot, PersonaList, PromptFile, skills::SkillEntry, ToolInfo,
                               TopUpConfig, account::TopUpOrder, WelcomeBonusResult>();
  // The list is sorted by name; FindRecord still scans it linearly.
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return r;
}

const std::set<std::string>& scalar_types() {
  static const std::set<std::string> s = {"string", "integer", "number", "boolean", "json"};
  return s;
}

// The prefix has no space after the comma, so "map<string, T>" is not recognised as a map.
constexpr std::string_view kMapPrefix = "map<string,";

// The element type of "T[]" or "map<string,T>"; none for other types.
std::optional<std::string> element_of(const std::string& type) {
  // Requiring more than two characters keeps a bare "[]" from yielding an empty element type;
  // "string[][]" gives "string[]".
  if (type.size() > 2 && type.ends_with("[]")) return type.substr(0, type.size() - 2);
  if (type.starts_with(kMapPrefix) && type.ends_with(">"))
    return type.substr(kMapPrefix.size(), type.size() - kMapPrefix.size() - 1);
  return std::nullopt;
}

// Every type a description names: the parameters and results of the
// operations, then the stream chunk.
std::vector<std::string> root_types() {
  std::vector<std::string> out;
  for (const auto& o : Operations()) {
    for (const auto& p : o.params) out.push_back(p.type);
    if (o.result != "void") out.push_back(o.result);
  }
  // The stream chunk is a root even though no operation returns it, since it reaches the page
  // through events.
  out.push_back(kStreamChunkRecord);
  return out;
}

// The records reachable from the roots, and the names referred to that
// have no description.
std::pair<std::set<std::string>, std::set<std::string>> reach() {
  std::set<std::string> seen, missing;
  std::vector<std::string> todo = root_types();
  while (!todo.empty()) {
    std::string type = todo.back();
    todo.pop_back();
    auto name = RecordOf(type);
    // Wrappers are stripped and scalars dropped. Names already seen or already missing are
    // skipped, which also stops cycles between records.
    if (!name || seen.count(*name) || missing.count(*name)) continue;
    const RecordDescription* rec = FindRecord(*name);
    if (!rec) {
      missing.insert(*name);
      continue;
    }
    seen.insert(*name);
    // Field types go on the stack, so the walk is depth-first through nested records.
    for (const auto& f : rec->fields) todo.push_back(f.type);
  }
  return {seen, missing};
}

bool well_formed(const std::string& type) {
  if (scalar_types().count(type)) return true;
  if (auto e = element_of(type)) return well_formed(*e);
  // Anything that is not a scalar or a wrapper must be a record name: an uppercase first letter
  // and letters or digits only. So "Persona" passes, while "persona" and "Top_Up" fail.
  if (type.empty() || !std::isupper(static_cast<unsigned char>(type[0]))) return false;
  return std::all_of(type.begin(), type.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

const std::vector<RecordDescription>& RecordDescriptions() {
  // Built once on first call; later calls return the same vector, so FindRecord's pointers stay
  // valid.
  static const std::vector<RecordDescription> records = build_records();
  return records;
}

const RecordDescription* FindRecord(const std::string& name) {
  for (const auto& r : RecordDescriptions())
    if (r.name == name) return &r;
  return nullptr;
}

std::optional<std::string> RecordOf(const std::string& type) {
  if (auto e = element_of(type)) return RecordOf(*e);
  // "void" is treated like a scalar: it names no record.
  if (scalar_types().count(type) || type == "void") return std::nullopt;
  return type;
}

Json ZeroValue(const std::string& type) {
  if (type == "string") return "";
  if (type == "integer") return 0;
  if (type == "number") return 0.0;
  if (type == "boolean") return false;
  // Lists and maps are checked before any record lookup, so "Persona[]" gives an empty array
  // rather than a record.
  if (type.ends_with("[]")) return Json::array();
  if (type.starts_with(kMapPrefix)) return Json::object();
  const RecordDescription* rec = FindRecord(type);
  // An unknown record name also gives null here, just as json and void do.
  if (!rec) return nullptr;  // json, void
  Json j = Json::object();
  for (const auto& f : rec->fields)
    if (!f.optional) j[f.name] = ZeroValue(f.type);
  return j;
}

std::vector<std::string> DescriptionProblems() {
  std::vector<std::string> out;
  for (const auto& o : Operations()) {
    for (const auto& p : o.params)
      if (!well_formed(p.type)) out.push_back(fmt::format("{}: parameter {}: type {}", o.name, p.name, p.type));
    if (o.result != "void" && !well_formed(o.result)) out.push_back(fmt::format("{}: result {}", o.name, o.result));
  }
  for (const auto& r : RecordDescriptions())
    for (const auto& f : r.fields)
      if (!well_formed(f.type)) out.push_back(fmt::format("{}.{}: type {}", r.name, f.name, f.type));
  auto [seen, missing] = reach();
  // Each name referred to somewhere but not described is reported once, since `missing` is a set.
  for (const auto& name : missing) out.push_back(fmt::format("record {} is referred to but not described", name));
  for (const auto& r : RecordDescriptions())
    if (!seen.count(r.name)) out.push_back(fmt::format("record {} is described but nothing reaches it", r.name));
  return out;
}

Json DescribeOperations() {
  Json ops = Json::array();
  for (const auto& o : Operations()) {
    Json params = Json::array();
    for (const auto& p : o.params) params.push_back(Json{{"name", p.name}, {"type", p.type}});
    // `withError` is copied from the table row for the page to read.
    ops.push_back(Json{{"name", o.name}, {"params", std::move(params)}, {"result", o.result}, {"withError", o.withError}});
  }
  // Unreachable records are left out of the output, even though DescriptionProblems reports them.
  auto seen = reach().first;
  Json records = Json::array();
  for (const auto& r : RecordDescriptions()) {
    if (!seen.count(r.name)) continue;
    Json fields = Json::array();
    for (const auto& f : r.fields) {
      Json field{{"name", f.name}, {"type", f.type}};
      if (f.optional) field["optional"] = true;
      fields.push_back(std::move(field));
    }
    records.push_back(Json{{"name", r.name}, {"fields", std::move(fields)}});
  }
  Json kinds = Json::array();
  for (const auto& k : ChunkKinds()) kinds.push_back(Json{{"kind", k.kind}, {"fields", k.fields}});
  Json out = Json::object();
  out["operations"] = std::move(ops);
  out["records"] = std::move(records);
  out["chunkKinds"] = std::move(kinds);
  return out;
}

}  // namespace quorrin::app
