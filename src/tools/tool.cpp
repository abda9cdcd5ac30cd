/*
 * Builds a JSON Schema object describing a tool's input from a list of properties, each with a
 * type, a description and optional extra members.
 */
#include "tools/tool.hpp"

namespace quorrin::tools {

Json ObjectSchema(const std::vector<SchemaProp>& props, const std::vector<std::string>& required,
                  bool with_required) {
  Json schema = Json::object();
  schema["type"] = "object";
  Json properties = Json::object();
  for (const auto& p : props) {
    Json prop = Json::object();
    prop["type"] = p.type;
    prop["description"] = p.description;
    // Extra members are copied after type and description, so an extra key of the same name
    // replaces them.
    if (p.extra.is_object()) {
      for (auto it = p.extra.begin(); it != p.extra.end(); ++it) prop[it.key()] = it.value();
    }
    properties[p.key] = std::move(prop);
  }
  schema["properties"] = std::move(properties);
  // The default with_required emits "required" even when empty; passing false omits it for an
  // empty list.
  if (with_required || !required.empty()) {
    Json req = Json::array();
    for (const auto& r : required) req.push_back(r);
    schema["required"] = std::move(req);
  }
  return schema;
}

}  // namespace quorrin::tools
