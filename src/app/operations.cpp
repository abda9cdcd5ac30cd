// The rows of the operation table. A row names the operation, points at
// the App member that runs it and names its parameters; the parameter and
// result types come from the member's C++ signature (wire.hpp).
#include "app/operations.hpp"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/app.hpp"
#include "app/call_args.hpp"
#include "app/description.hpp"
#include "app/wire.hpp"

namespace quorrin::app {

namespace {

// A parameter's description name and its label in rejections.
struct Param {
  Param(const char* n, const char* l) : name(n), label(l) {}
  const char* name;
  const char* label;
};

// How a C++ result becomes a call's answer.
template <typename R>
struct Outcome {
  // Plain results never reject; Answer writes the value with no error text.
  static constexpr bool kWithError = false;
  static std::string Type() { return Wire<R>::Type(); }
  static CallResult Answer(const R& r) { return CallResult{Wire<R>::Write(r), std::nullopt}; }
};

// Described by the inner type T; a set error answers with an empty Json and the error's text,
// otherwise the value is written.
template <typename T>
struct Outcome<WithError<T>> {
  static constexpr bool kWithError = true;
  static std::string Type() { return Wire<T>::Type(); }
  static CallResult Answer(const WithError<T>& r) {
    if (r.error) return CallResult{Json(), r.error->text()};
    return CallResult{Wire<T>::Write(r.value), std::nullopt};
  }
};

// Described as "void": the answer carries no value, only the error text when the status failed.
template <>
struct Outcome<Status> {
  static constexpr bool kWithError = true;
  static std::string Type() { return "void"; }
  static CallResult Answer(const Status& st) {
    if (!st) return CallResult{Json(), st.error().text()};
    return CallResult{Json(), std::nullopt};
  }
};

template <typename... A, size_t... I>
std::tuple<A...> read_all(CallArgs& a, const Param* params, std::index_sequence<I...>) {
  // Braced initialisation reads left to right, so the first mismatch is kept.
  return std::tuple<A...>{Wire<A>::Read(a, I, params[I].label)...};
}

// Builds the descriptive part of a row; the types vector is expanded from the pack in the same
// order as params, so entry i pairs name i with type i.
template <typename... A>
Operation describe(const char* name, const Param* params, std::string result, bool withError) {
  Operation o;
  o.name = name;
  std::vector<std::string> types = {Wire<A>::Type()...};
  // The loop runs sizeof...(A) times, so params may be nullptr when there are no arguments, and
  // must otherwise hold that many entries.
  for (size_t i = 0; i < sizeof...(A); ++i) o.params.push_back({params[i].name, params[i].label, types[i]});
  o.result = std::move(result);
  o.withError = withError;
  return o;
}

// The handler shell: count, read, and hand the values to `run` unless a
// read failed.
template <typename... A, typename Run>
std::function<CallResult(App&, const Json&)> handler(std::string op, std::vector<Param> params, Run run) {
  // The op name, the parameter copies and run are captured by value, so the handler outlives the
  // temporaries of build().
  return [op = std::move(op), params = std::move(params), run](App& app, const Json& raw) -> CallResult {
    CallArgs a(op, raw);
    // The count is checked before any read, so Read is never asked for a position the call did not
    // send.
    if (!a.count(sizeof...(A))) return a.reject();
    auto values = read_all<A...>(a, params.data(), std::index_sequence_for<A...>{});
    if (a.failed()) return a.reject();
    // std::apply unpacks the tuple into run as lvalue references, in declaration order.
    return std::apply([&](auto&... v) { return run(app, v...); }, values);
  };
}

// A row run by an App member. One name per argument, checked by the array
// bound; a member without arguments takes no names.
template <typename R, typename... A>
Operation op(const char* name, R (App::*fn)(A...), const Param (&params)[sizeof...(A)]) {
  // remove_cvref_t strips const and references, so a member taking const std::string& is read and
  // described as a std::string.
  Operation o = describe<std::remove_cvref_t<A>...>(name, params, Outcome<R>::Type(), Outcome<R>::kWithError);
  o.handler = handler<std::remove_cvref_t<A>...>(
      name, std::vector<Param>(std::begin(params), std::end(params)),
      [fn](App& app, auto&... v) { return Outcome<R>::Answer((app.*fn)(v...)); });
  return o;
}

// A separate overload for members without arguments, since an array parameter of size zero cannot
// be declared.
template <typename R>
Operation op(const char* name, R (App::*fn)()) {
  // nullptr is passed as params because describe's loop runs zero times here.
  Operation o = describe<>(name, nullptr, Outcome<R>::Type(), Outcome<R>::kWithError);
  o.handler = handler<>(name, {}, [fn](App& app) { return Outcome<R>::Answer((app.*fn)()); });
  return o;
}

std::vector<Operation> build() {
  // The array bound in op makes a wrong count of names a compile error, but their order is not
  // checked: names must follow the member's argument order.
  std::vector<Operation> t = {
      // Settings
      op("Configure", &App::Configure, {{"baseURL", "base URL"}, {"apiKey", "API key"}, {"model", "model"}}),
      op("ApplySettings", &App::ApplySettings,
         {{"baseURL", "base URL"},
          {"apiKey", "API key"},
          {"model", "model"},
          {"contextTokens", "context tokens"},
          {"maxOutputTokens", "max output tokens"}}),
      op("Subagents", &App::Subagents),

      // Turns
      op("Ask", &App::Ask,
         {{"streamID", "stream id"}, {"prompt", "prompt"}, {"images", "images"}, {"files", "files"},
          {"history", "history"}}),
      op("AskStream", &App::AskStream,
         {{"streamID", "stream id"}, {"prompt", "prompt"}, {"images", "images"}, {"files", "files"},
          {"history", "history"}}),
      op("StopStream", &App::StopStream),
      op("CompactContext", &App::CompactContext, {{"history", "history"}, {"keep", "user turns to keep"}}),
      op("CompactContextStream", &App::CompactContextStream,
         {{"streamID", "stream id"}, {"history", "history"}, {"keep", "user turns to keep"}}),
      op("Tools", &App::Tools),
      op("ToolCatalog", &App::ToolCatalog),
      op("ToolProviders", &App::ToolProviders),
      op("ReplayStream", &App::ReplayStream, {{"streamID", "stream id"}, {"after", "last chunk seen"}}),
      op("AwaitStream", &App::AwaitStream, {{"streamID", "stream id"}}),
      op("UndoTurnChanges", &App::UndoTurnChanges, {{"streamID", "stream id"}}),

      // The page's stored records
      op("LoadPageData", &App::LoadPageData),
      op("SavePageValue", &App::SavePageValue, {{"key", "storage key"}, {"value", "value"}}),
      op("SaveConversations", &App::SaveConversations, {{"order", "conversation order"}, {"changed", "conversations"}}),
      op("DeleteConversations", &App::DeleteConversations, {{"ids", "conversation ids"}}),
      op("ImportPageData", &App::ImportPageData, {{"values", "stored values"}, {"conversations", "conversations"}}),

      // Gates
      op("ResolveApproval", &App::ResolveApproval, {{"id", "approval id"}, {"allow", "allow"}}),
      op("ResolvePlan", &App::ResolvePlan, {{"id", "plan id"}, {"approve", "approve"}, {"reason", "reason"}}),
      op("ResolveReview", &App::ResolveReview, {{"id", "review id"}, {"approve", "approve"}, {"reason", "reason"}}),
      op("AllowForConversation", &App::AllowForConversation, {{"id", "approval id"}}),
      op("SetConversation", &App::SetConversation, {{"streamID", "stream id"}, {"id", "conversation id"}}),
      op("ConversationRules", &App::ConversationRules, {{"id", "conversation id"}}),
      op("RevokeConversationRule", &App::RevokeConversationRule, {{"id", "conversation id"}, {"rule", "rule"}}),

      // Permissions, workspace, modes
      op("Permissions", &App::Permissions),
      op("SetPermission", &App::SetPermission, {{"id", "preset id"}}),
      op("SetDefaultPermission", &App::SetDefaultPermission, {{"id", "preset id"}}),
      op("SetReadOnlyWithoutAsking", &App::SetReadOnlyWithoutAsking, {{"on", "on"}}),
      op("SetWorkspace", &App::SetWorkspace, {{"path", "path"}}),
      op("PickWorkspace", &App::PickWorkspace),
      op("OpenWorkspace", &App::OpenWorkspace),
      op("RevealInExplorer", &App::RevealInExplorer, {{"path", "path"}}),
      op("ShellEnabled", &App::ShellEnabled),
      op("SetAgentModes", &App::SetAgentModes,
         {{"selfTest", "self-test"}, {"plan", "plan"}, {"review", "review"}, {"collab", "collaboration"}}),
      op("AgentModes", &App::AgentModes),

      // Personas
      op("Personas", &App::Personas),
      op("SavePersona", &App::SavePersona, {{"persona", "persona"}}),
      op("DeletePersona", &App::DeletePersona, {{"id", "persona id"}}),
      op("SetActivePersona", &App::SetActivePersona, {{"id", "persona id"}}),

      // MCP servers
      op("MCPServers", &App::MCPServers),
      op("AddMCPServer", &App::AddMCPServer, {{"name", "name"}, {"command", "command"}, {"args", "arguments"}}),
      op("RemoveMCPServer", &App::RemoveMCPServer, {{"name", "name"}}),
      op("SetMCPServerEnabled", &App::SetMCPServerEnabled, {{"name", "name"}, {"enabled", "enabled"}}),
      op("ReconnectMCPServers", &App::ReconnectMCPServers),
      op("PluginRuntimes", &App::PluginRuntimes),

      // Memory and skills
      op("Memories", &App::Memories),
      op("AddMemory", &App::AddMemory, {{"kind", "kind"}, {"text", "text"}}),
      op("ForgetMemory", &App::ForgetMemory, {{"id", "memory id"}}),
      op("ClearMemories", &App::ClearMemories),
      op("Skills", &App::Skills),
      op("InstallSkill", &App::InstallSkill, {{"source", "source"}}),
      op("RemoveSkill", &App::RemoveSkill, {{"name", "name"}}),
      op("RevealSkills", &App::RevealSkills),

      // Account
      op("Account", &App::Account),
      op("AccountModels", &App::AccountModels),
      op("Login", &App::Login, {{"username", "user name"}, {"password", "password"}}),
      op("Logout", &App::Logout),
      op("OpenConsole", &App::OpenConsole),
      op("ProviderModels", &App::ProviderModels, {{"baseURL", "base URL"}, {"apiKey", "API key"}}),
      op("SelectToken", &App::SelectToken, {{"id", "token id"}}),
      op("SwitchNode", &App::SwitchNode, {{"id", "node id"}}),

      // Top-up and welcome bonus
      op("TopUpConfig", &App::TopUpConfig),
      op("StartTopUp", &App::StartTopUp, {{"amount", "amount"}, {"method", "payment method type"}}),
      op("CheckTopUp", &App::CheckTopUp, {{"tradeNo", "trade number"}}),
      op("WelcomeBonus", &App::WelcomeBonus),
      op("ClaimWelcomeBonus", &App::ClaimWelcomeBonus),
  };
  // Sorted by name so FindOperation can binary-search; Operations() and OperationNames() therefore
  // list rows alphabetically.
  std::sort(t.begin(), t.end(), [](const Operation& a, const Operation& b) { return a.name < b.name; });
  return t;
}

}  // namespace

const std::vector<Operation>& Operations() {
  // A function-local static: the table is built once, on first use, and C++ initialises it only
  // once even when threads call concurrently.
  static const std::vector<Operation> table = build();
  return table;
}

const Operation* FindOperation(const std::string& name) {
  const auto& t = Operations();
  // lower_bound finds the first row not less than name; the equality test turns a near miss into
  // null, so looking up "Ask" cannot return "AskStream".
  auto it = std::lower_bound(t.begin(), t.end(), name, [](const Operation& o, const std::string& n) { return o.name < n; });
  return it != t.end() && it->name == name ? &*it : nullptr;
}

std::vector<std::string> OperationNames() {
  std::vector<std::string> out;
  for (const auto& o : Operations()) out.push_back(o.name);
  return out;
}

}  // namespace quorrin::app
