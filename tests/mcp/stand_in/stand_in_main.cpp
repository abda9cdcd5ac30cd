// A small MCP server over stdio whose misbehaviour the tests choose, built
// for every system the client runs on (no interpreter needed).
//
// Start-up options:
//   --log PATH           append "pid N", then every line received, to PATH
//   --exit-at-start      write a line to stderr and exit before reading
//   --version V          protocolVersion to answer ("" omits it)
//   --list-changed       announce tools.listChanged
//   --pages N            split the tool list into N pages
//   --cursor-loop        always answer nextCursor "a"
//   --no-tools           list no tools at all
//   --ignore-eof         keep running after stdin ends
//   --stderr-bytes N     write N bytes to stderr at start
//   --hang-initialize    read the initialize request and never answer
//   --hang-list          never answer tools/list
//   --hang-relist        answer the first tools/list, never a later one
//   --fork-child         start a helper holding the server's output; its pid
//                        is logged as "child N"
//   --lifecycle-tools    also list exit_soon, stop_reading and flood
//
// Tools (tools/call by name) show the other faults: crash, hang, slow,
// garbage, string_id, huge_line, server_request, notify_changed, render,
// lone_surrogate, big, rpc_error, is_error, is_error_text, structured,
// echo, env, cwd; exit_soon (exits 0.3 s into the call), stop_reading
// (answers, then never reads again), flood (answers, then writes garbage
// lines without end).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_in.hpp"

namespace {

using namespace quorrin::mcp_stand_in;
using Json = nlohmann::ordered_json;

// The command-line words after the program name; flag and opt search them anew on every use.
std::vector<std::string> g_args;
// Set by the notify_changed tool; from then on tools/list also offers added_later.
bool g_changed = false;
// Counts the tools/list requests that reach the listing step, page requests included;
// --hang-relist answers only while the count is 1, so with --pages 2 the second page already goes
// unanswered.
int g_listed = 0;

// True when name appears as any word, even where it is an option's value.
bool flag(const std::string& name) {
  for (const auto& a : g_args) {
    if (a == name) return true;
  }
  return false;
}

// The word after the first occurrence of name; an option given last, with no value after it,
// yields fallback.
std::string opt(const std::string& name, const std::string& fallback = "") {
  for (size_t i = 0; i + 1 < g_args.size(); ++i) {
    if (g_args[i] == name) return g_args[i + 1];
  }
  return fallback;
}

// Does nothing without --log; otherwise it reopens the file in append mode for each line, and the
// path's bytes are treated as UTF-8 when the filesystem path is built.
void log_line(const std::string& text) {
  std::string path = opt("--log");
  if (path.empty()) return;
  std::ofstream(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::app | std::ios::binary)
      << text;
}

// Writes the bytes as given and flushes at once, so the client sees each frame, or a broken one,
// without waiting on the buffer.
void raw(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// One JSON message per line, the framing the client reads.
void send(const Json& msg) { raw(msg.dump() + "\n"); }

// A tools/call result with a single text item.
void send_text(const Json& id, const std::string& text) {
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}});
}

// Keeps the process alive and silent; used by the hang options and after stop_reading.
[[noreturn]] void sleep_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Builds the listing anew on each request, so a change to g_changed shows in the next list.
Json tool_list() {
  Json tools = Json::array();
  if (flag("--no-tools")) return tools;
  std::vector<std::string> names = {"crash",          "hang",   "slow",      "garbage",  "string_id", "huge_line",
                                    "server_request", "notify_changed", "render", "big", "rpc_error", "is_error",
                                    "is_error_text",  "structured",     "echo",   "env", "cwd"};
  if (flag("--lifecycle-tools")) names.insert(names.end(), {"exit_soon", "stop_reading", "flood"});
  for (const auto& n : names) {
    tools.push_back({{"name", n},
                     {"description", "fault tool " + n},
                     {"inputSchema", {{"type", "object"}, {"properties", {{"value", {{"type", "string"}}}}}}}});
  }
  // After the named tools come an entry with an empty name, plain with no description or schema,
  // and, after notify_changed, added_later with only a title.
  tools.push_back({{"name", ""}, {"description", "nameless"}});
  tools.push_back({{"name", "plain"}});
  if (g_changed) tools.push_back({{"name", "added_later"}, {"title", "Added after a change"}});
  return tools;
}

// The "value" argument when it is a string, otherwise fallback.
std::string value_of(const Json& arguments, const std::string& fallback) {
  auto it = arguments.find("value");
  return it != arguments.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void call_tool(const Json& id, const std::string& name, const Json& arguments) {
  // The request id as JSON text, used where a reply is written by hand.
  const std::string rid = id.dump();
  if (name == "crash") {
    std::fputs("fault server: crashing\n", stderr);
    std::fflush(stderr);
    ExitNow(3);
  }
  // Returns without answering, so the call waits until the client gives up, while the loop goes on
  // reading later lines.
  if (name == "hang") return;
  if (name == "exit_soon") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExitNow(0);
  }
  if (name == "stop_reading") {
    send_text(id, "not reading from now on");
    sleep_forever();
  }
  if (name == "flood") {
    send_text(id, "flooding");
    // Termination requests are ignored first, so a polite request leaves it flooding; each line is
    // 64 copies of "garbage " plus a newline, 513 bytes, written without end.
    IgnoreTermination();
    std::string line;
    for (int i = 0; i < 64; ++i) line += "garbage ";
    line += "\n";
    for (;;) raw(line);
  }
  if (name == "slow") {
    // Sleeps for "value" seconds, fractions allowed ("0.5" is half a second), or 1 second by
    // default.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(value_of(arguments, "1"))));
    return send_text(id, "slow done");
  }
  // Before the real answer come non-JSON text, a blank line, an array, a reply whose id is the
  // request id's text in quotes, a reply to id 99999 and a notification ending in \r\n; only the
  // last send matches the request.
  if (name == "garbage") {
    raw("this is not json\n");
    raw("   \t\r\n");
    raw("[1,2,3]\n");
    raw("{\"jsonrpc\":\"2.0\",\"id\":\"" + rid + "\",\"result\":{}}\n");
    raw("{\"jsonrpc\":\"2.0\",\"id\":99999,\"result\":{\"content\":[]}}\n");
    raw("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"level\":\"info\",\"data\":\"hi\"}}\r\n");
    return send_text(id, "after garbage");
  }
  // Answers with the id's text inside quotes, so a numeric id 7 comes back as the string "7".
  if (name == "string_id") {
    return raw("{\"jsonrpc\":\"2.0\",\"id\":\"" + rid + "\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"x\"}]}}\n");
  }
  // One line carrying 9 × 2^20 = 9437184 'y' bytes inside a text item, written in parts with no
  // newline until the very end.
  if (name == "huge_line") {
    raw("{\"jsonrpc\":\"2.0\",\"id\":" + rid + ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"");
    const std::string chunk(1 << 20, 'y');
    for (int i = 0; i < 9; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stdout);
    return raw("\"}]}}\n");
  }
  // Two requests from the server, ids 1 and 2, go out before the answer; the client's replies
  // carry no method, so the main loop drops them.
  if (name == "server_request") {
    send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "roots/list"}, {"params", Json::object()}});
    return send_text(id, "after request");
  }
  // g_changed is set and the notification sent before the answer, so any list fetched in response
  // to it includes added_later.
  if (name == "notify_changed") {
    g_changed = true;
    send({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
    return send_text(id, "changed");
  }
  // One item of each kind the client may render, with an empty text, a resource with and without
  // an inner resource object, and an unknown type among them.
  if (name == "render") {
    Json content = Json::array({
        {{"type", "text"}, {"text", "a"}},
        {{"type", "text"}, {"text", ""}},
        {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAABBBBCCCC"}},
        {{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", "QUJD"}},
        {{"type", "resource"}, {"resource", {{"uri", "file:///x"}, {"text", "inner"}}}},
        {{"type", "resource"}, {"uri", "file:///y"}},
        {{"type", "resource_link"}, {"uri", "file:///z"}, {"name", "z"}},
        {{"type", "custom"}, {"text", "custom text"}},
        {{"type", "text"}, {"text", "b"}},
    });
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", content}}}});
  }
  if (name == "lone_surrogate") {
    // Written by hand: a JSON encoder would not produce it.
    return raw("{\"jsonrpc\":\"2.0\",\"id\":" + rid +
               ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"half \\ud83d face\"}]}}\n");
  }
  // A text of 49151 'x' bytes, three non-ASCII bytes and "tail", 49158 bytes in all.
  if (name == "big") return send_text(id, std::string(49151, 'x') + "\xE4\xB8\xAD" + "tail");
  if (name == "rpc_error") {
    return send({{"jsonrpc", "2.0"},
                 {"id", id},
                 {"error", {{"code", -32602}, {"message", "bad params"}, {"data", {{"field", "value"}}}}}});
  }
  // isError with no content at all; is_error_text below adds one text item.
  if (name == "is_error") {
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", Json::array()}, {"isError", true}}}});
  }
  if (name == "is_error_text") {
    Json content = Json::array({{{"type", "text"}, {"text", "disk full"}}});
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", content}, {"isError", true}}}});
  }
  if (name == "structured") {
    // With value "empty_text" the content is one empty text item, otherwise it is empty;
    // structuredContent is present either way.
    Json content = value_of(arguments, "") == "empty_text" ? Json::array({{{"type", "text"}, {"text", ""}}})
                                                          : Json::array();
    return send({{"jsonrpc", "2.0"},
                 {"id", id},
                 {"result", {{"content", content}, {"structuredContent", {{"x", 1}}}}}});
  }
  if (name == "echo") return send_text(id, nlohmann::json(arguments).dump());  // keys sorted
  if (name == "env") {
    // "value" names an environment variable; the answer is that variable's value, or "<unset>"
    // when it is not set.
    const char* v = std::getenv(value_of(arguments, "").c_str());
    return send_text(id, v != nullptr ? v : "<unset>");
  }
  if (name == "cwd") {
    // The working directory as UTF-8 bytes, whatever the system's own path encoding.
    const std::u8string dir = std::filesystem::current_path().u8string();
    return send_text(id, std::string(dir.begin(), dir.end()));
  }
  // Any other name gets error -32601 naming the tool.
  send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "unknown tool " + name}}}});
}

// Handles one request or notification by its method; a message without an id answers with a null
// id.
void handle(const Json& msg) {
  const std::string method = msg.value("method", "");
  const Json id = msg.contains("id") ? msg["id"] : Json();
  // A missing or non-object params counts as empty, so the lookups below fall back to their
  // defaults.
  const Json params = msg.contains("params") && msg["params"].is_object() ? msg["params"] : Json::object();
  if (method == "initialize") {
    // Hangs before answering; the request line has already been logged by then.
    if (flag("--hang-initialize")) sleep_forever();
    Json result = {{"capabilities", {{"tools", {{"listChanged", flag("--list-changed")}}}}},
                   {"name", "fault"},
                   {"version", "1"}};
    // Default protocol version; --version "" leaves the field out of the answer.
    std::string version = opt("--version", "2025-06-18");
    if (!version.empty()) result["protocolVersion"] = version;
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  }
  if (method == "tools/list") {
    // --hang-list drops every list request without counting it.
    if (flag("--hang-list")) return;
    ++g_listed;
    if (flag("--hang-relist") && g_listed > 1) return;
    Json tools = tool_list();
    // Cursor loop: always the first tool and the same "a" cursor, whatever cursor was sent.
    if (flag("--cursor-loop")) {
      Json first = Json::array();
      if (!tools.empty()) first.push_back(tools[0]);
      return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", first}, {"nextCursor", "a"}}}});
    }
    // The page size rounds up: 19 tools in 3 pages gives 7 per page, starting at 0, 7 and 14, with
    // nextCursor "7", then "14", and none after, since 14 + 7 ≥ 19; --pages below 1 counts as 1.
    const size_t pages = static_cast<size_t>(std::max(1, std::stoi(opt("--pages", "1"))));
    const size_t per = std::max<size_t>(1, (tools.size() + pages - 1) / pages);
    const std::string cursor = params.value("cursor", "");
    // The cursor is the decimal start index this server handed out.
    const size_t start = cursor.empty() ? 0 : static_cast<size_t>(std::stoul(cursor));
    Json page = Json::array();
    for (size_t i = start; i < tools.size() && i < start + per; ++i) page.push_back(tools[i]);
    Json result = {{"tools", page}};
    if (start + per < tools.size()) result["nextCursor"] = std::to_string(start + per);
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  }
  if (method == "tools/call") {
    // Non-object arguments are replaced by an empty object before the tool sees them.
    Json arguments = params.contains("arguments") && params["arguments"].is_object() ? params["arguments"]
                                                                                     : Json::object();
    return call_tool(id, params.value("name", ""), arguments);
  }
  if (method == "ping") return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}});
  // Unknown requests that carry an id get error -32601; unknown notifications are ignored.
  if (!id.is_null() && !method.empty()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "method not found"}}}});
  }
}

}  // namespace

// Start-up order: options, binary stdio, the pid line, the optional helper, an optional early exit
// or stderr burst, then one message per line until input ends.
int main(int argc, char** argv) {
  g_args.assign(argv + 1, argv + argc);
  // --hold makes the process only sleep, before it touches stdio or the log.
  if (flag("--hold")) SleepForever();
  BinaryStdio();
  // The pid line is written before anything is read, so it is the first line of the log.
  log_line("pid " + std::to_string(OwnPid()) + "\n");
  if (flag("--fork-child")) {
    int child = StartOutputHolder();
    log_line("child " + std::to_string(child) + "\n");
  }
  if (flag("--exit-at-start")) {
    std::fputs("fault server: refusing to start\n", stderr);
    std::fflush(stderr);
    return 2;
  }
  // Writes n bytes in all: n − 4 'x' bytes, then "END\n"; for example, 100 gives 96 x's.
  if (std::string n = opt("--stderr-bytes"); !n.empty()) {
    std::string text(static_cast<size_t>(std::stoi(n)) - 4, 'x');
    text += "END\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  for (std::string line; std::getline(std::cin, line);) {
    log_line(line + "\n");
    Json msg = Json::parse(line, nullptr, false);
    // Lines that don't parse, aren't objects or have no method, such as the client's replies to
    // server_request, are skipped once they have been logged.
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("method")) continue;
    try {
      // A method or tool name of the wrong type makes value() throw a json type error, which the
      // catch below swallows.
      handle(msg);
    } catch (const nlohmann::json::exception&) {
      // A field of the wrong type: no answer, as for any message not understood.
    }
  }
  // --ignore-eof keeps the process alive after stdin ends; otherwise it exits with 0.
  if (flag("--ignore-eof")) sleep_forever();
  return 0;
}
