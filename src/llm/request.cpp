/*
 * Builds the JSON body of a chat-completions request and reads pieces of the answer.
 * buildChatRequest maps each Message to the OpenAI message shape through toOpenAIMessage and adds
 * the streaming, usage and tool options. normalizeBaseURL gives the address that the endpoint path
 * is appended to. accumulateToolCalls merges streamed tool-call fragments into whole calls, and
 * httpError turns a failed answer into error text.
 */
#include "llm/request.hpp"

#include <fmt/format.h>

#include "util/strings.hpp"

namespace quorrin::llm {

std::string normalizeBaseURL(std::string_view base_url) {
  std::string u = trim(base_url);
  if (u.empty()) return u;
  while (!u.empty() && u.back() == '/') u.pop_back();
  std::string_view last = u;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (last.size() >= 2 && last[0] == 'v' && last[1] >= '0' && last[1] <= '9') return u;
  return u + "/v1";
}

namespace {

Json toOpenAIMessage(const Message& m) {
  const std::string& role = m.Role;
  Json out = Json::object();
  // A tool result carries only its role, its content if any, and the id of the call it answers.
  if (role == "tool") {
    out["role"] = "tool";
    if (!m.Content.empty()) out["content"] = m.Content;
    out["tool_call_id"] = m.ToolCallID;
    return out;
  }
  bool known = role == "system" || role == "user" || role == "assistant";
  // Any other role is sent as "user".
  out["role"] = known ? role : "user";
  // An assistant message with tool calls sends its text only if it has some; images are not sent.
  if (role == "assistant" && !m.ToolCalls.empty()) {
    if (!m.Content.empty()) out["content"] = m.Content;
    Json calls = Json::array();
    for (const auto& c : m.ToolCalls) {
      calls.push_back({{"id", c.ID},
                       {"type", "function"},
                       {"function", {{"name", c.Name}, {"arguments", c.Arguments}}}});
    }
    out["tool_calls"] = std::move(calls);
    return out;
  }
  if (!m.Images.empty()) {
    Json parts = Json::array();
    if (!m.Content.empty()) parts.push_back({{"type", "text"}, {"text", m.Content}});
    for (const auto& img : m.Images) {
      // Images without a data URL are skipped. With no text and no usable image, the message goes
      // out with no "content" at all.
      if (img.DataURL.empty()) continue;
      parts.push_back({{"type", "image_url"}, {"image_url", {{"url", img.DataURL}}}});
    }
    if (!parts.empty()) out["content"] = std::move(parts);
    return out;
  }
  if (!m.Content.empty()) out["content"] = m.Content;
  return out;
}

}  // namespace

Json toOpenAIMessages(const std::vector<Message>& messages) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(toOpenAIMessage(m));
  return out;
}

Json buildChatRequest(const std::string& model, int max_tokens, const std::vector<Message>& messages,
                      const Tools* tools) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = toOpenAIMessages(messages);
  // A max_tokens of 0 or less leaves out the limit altogether.
  if (max_tokens > 0) body["max_tokens"] = max_tokens;
  body["stream"] = true;
  body["stream_options"] = {{"include_usage", true}};
  if (tools != nullptr && !tools->Spec.empty()) {
    Json list = Json::array();
    for (const auto& spec : tools->Spec) {
      Json params = spec.Parameters;
      // A tool without a parameter schema is given an empty object schema.
      if (params.is_null()) params = {{"type", "object"}, {"properties", Json::object()}};
      list.push_back({{"type", "function"},
                      {"function",
                       {{"name", spec.Name}, {"description", spec.Description}, {"parameters", params}}}});
    }
    body["tools"] = std::move(list);
    if (tools->Parallel) body["parallel_tool_calls"] = true;
  }
  return body;
}

void accumulateToolCalls(std::vector<ToolCall>& calls, const Json& fragments) {
  if (!fragments.is_array()) return;
  for (const auto& f : fragments) {
    if (!f.is_object()) continue;
    std::string id = json_string(f, "id");
    std::string name;
    std::string args;
    if (auto fn = f.find("function"); fn != f.end() && fn->is_object()) {
      name = json_string(*fn, "name");
      args = json_string(*fn, "arguments");
    }
    // Some servers repeat the call's id on every fragment: the same id as
    // the last call continues it rather than starting a broken new call.
    bool continues = !calls.empty() && (id.empty() || id == calls.back().ID);
    if (continues) {
      ToolCall& last = calls.back();
      // The name is taken from the first fragment that has one, and later names are ignored.
      if (last.Name.empty() && !name.empty()) last.Name = std::move(name);
      if (!args.empty()) last.Arguments += args;
      continue;
    }
    calls.push_back(ToolCall{std::move(id), std::move(name), std::move(args)});
  }
}

Error httpError(int status, const std::string& status_text, const std::string& body) {
  auto parsed = parse_json(body);
  // The message may be a string, or an array whose string items are joined with ", "; any other
  // type leaves the message empty.
  if (parsed && parsed->is_object()) {
    auto e = parsed->find("error");
    if (e != parsed->end() && e->is_object()) {
      std::string message;
      if (auto m = e->find("message"); m != e->end()) {
        if (m->is_string()) {
          message = m->get<std::string>();
        } else if (m->is_array()) {
          std::vector<std::string> parts;
          for (const auto& p : *m) {
            if (p.is_string()) parts.push_back(p.get<std::string>());
          }
          message = join(parts, ", ");
        }
      }
      return Error(fmt::format("error, status code: {}, status: {}, message: {}", status, status_text, message));
    }
  }
  // The note tells which case applied: JSON without an error object, a blank body, or a body that
  // is not JSON. The raw body follows it.
  std::string message;
  if (parsed) {
    message = "no error object in the response";
  } else if (trim(body).empty()) {
    message = "empty response body";
  } else {
    message = "response body is not JSON";
  }
  return Error(fmt::format("error, status code: {}, status: {}, message: {}, body: {}", status, status_text,
                           message, body));
}

}  // namespace quorrin::llm
