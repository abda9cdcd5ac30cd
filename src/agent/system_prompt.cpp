// The system prompt, rebuilt for every turn from the agent's current state
// so that a change of persona, permissions, modes, tools, memory or skills
// shows from the next turn on.
#include <string>

#include "agent/agent.hpp"
#include "memory/store.hpp"
#include "platform/os_info.hpp"
#include "skills/skill.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"

namespace quorrin::agent {

namespace {

// Used only when the agent has no persona; a persona replaces this text whole, trailing blank line
// included.
constexpr const char* kDefaultOpening = "You are a helpful assistant with access to local tools.\n\n";

// Describes the single-line TOOL:<name> <json> call form. Its examples use the argument names of
// read, grep and edit, so a change to those tools' arguments calls for a change here.
constexpr const char* kProtocol =
    "To use a tool, reply with exactly one line and nothing else:\n"
    "TOOL:<name> <json-arguments>\n\n"
    "The arguments are a single JSON object on the same line. For example:\n"
    "TOOL:read {\"file_path\":\"main.go\"}\n"
    "TOOL:grep {\"pattern\":\"func main\",\"include\":\"*.go\"}\n"
    "TOOL:edit {\"file_path\":\"a.go\",\"old_string\":\"x\",\"new_string\":\"y\"}\n\n";

// Always included; its advice names tools such as multi_edit, apply_patch, find_symbol, run_tests
// and spawn_subagent whether or not they are registered. The real list comes later from the
// registry.
constexpr const char* kRules =
    "Rules:\n"
    "- When you call a tool, that call is your ENTIRE reply. Write nothing "
    "before it and nothing after it.\n"
    "- Do not wrap the call in XML, markdown fences or extra prose.\n"
    "- Do not announce the call. Do not write a sentence such as "
    "\"I will call the tool\" and then the call; emit the call alone.\n"
    "- Do not invent a result; the tool output is sent back to you in a follow-up message.\n"
    "- Never claim you lack a capability before checking the tool list below. "
    "If a tool could do it, call it and report what actually happened.\n"
    "- To change a file you must read it first; write and edit refuse an unread file.\n"
    "- For several edits at once, prefer multi_edit over many edit calls; "
    "for a diff-shaped change, use apply_patch. Both are atomic per file: "
    "if one hunk fails, that file is left untouched.\n"
    "- To find where something is DEFINED, use find_symbol; to find its "
    "uses, use find_references. They are faster and quieter than grep for "
    "this, which returns every mention.\n"
    "- Prefer glob and grep over running shell commands to find or search files.\n"
    "- After changing code, run_tests verifies the change. Test failures are "
    "fed back automatically when self-test is on; otherwise run it yourself "
    "and fix what it reports before answering.\n"
    "- For a self-contained side task that would fill this conversation, "
    "spawn a sub-agent with spawn_subagent instead of doing it inline.\n";

// Appended only in review mode; it tells the model to call review_changes after editing.
constexpr const char* kReviewRule =
    "- Review mode is ON. After you finish changing files, call "
    "review_changes so the user can accept or reject them. If it is "
    "rejected, every file is reverted and you are told why.\n";

// Appended only in plan mode, after the review rule when both modes are on.
constexpr const char* kPlanRule =
    "- Plan mode is ON. For any task that needs more than one step, "
    "call the plan tool FIRST to propose your steps and wait for approval. "
    "Do not start work before the plan is approved. A declined plan comes "
    "back with the reason — revise and propose again.\n";

// Starts with a newline to set it apart from the rule lines; appended only when collaboration is
// on.
constexpr const char* kCollab =
    "\nMulti-agent collaboration is ON. You lead a small team; you are not the only worker.\n"
    "- Split the task into parts that can be done independently and hand each "
    "one to a sub-agent with spawn_subagent.\n"
    "- Dispatch independent parts together using mode \"async\" so they run in "
    "parallel, then collect their reports. Use mode \"sync\" only when the "
    "next step genuinely needs that report first.\n"
    "- Every objective must be self-contained: a sub-agent cannot see this "
    "conversation. State the goal, the exact files or paths involved, the "
    "constraint to respect, and precisely what to return.\n"
    "- Mark a sub-agent read_only when its job is only to find, read or "
    "report. Leave it writable when the change is one you have already "
    "scoped and the parts touch different files.\n"
    "- Keep the judgement and the final answer for yourself. Merge what the "
    "sub-agents found into one coherent reply: never paste a child's report "
    "verbatim, and never present a result you have not checked.\n"
    "- A task that needs one step does not need a team. Do not spawn "
    "sub-agents to look busy.\n";

// Appended after the optional mode rules and collaboration text; ends with a blank line before the
// tool list.
constexpr const char* kClosingRules =
    "- Write every part of your reply in the same language as the user's most "
    "recent message: the commentary before a call, the answer, and any "
    "explanation of an error. Do not switch to English merely because a "
    "tool name, a path or an error message is in English.\n"
    "- Quote text from tool output exactly. Never retype it from memory and "
    "never substitute lookalike characters.\n\n";

// The prompt ends on a "User: " label.
constexpr const char* kClosing = "\nWhen no tool is needed, just answer normally.\n\nUser: ";

// Builds the Environment lines: host OS and architecture from platform constants, the working
// directory when set, then the permissions text for the sandbox mode.
std::string environmentSection(const tools::Policy& policy) {
  std::string out = "Environment:\n";
  out += "- Host OS: ";
  out += platform::kOSName;
  out += '/';
  out += platform::kArchName;
  out += '\n';
  std::string ws = policy.Workspace();
  // An empty workspace leaves out the working-directory line.
  if (!ws.empty()) out += "- Working directory: " + ws + "\n";
  tools::SandboxMode mode = policy.Sandbox();
  // Three cases: workspace write, full access, and any other mode, which gets the read-only text.
  if (mode == tools::kWorkspaceWrite) {
    out +=
        "- Permissions: workspace write. File reads are limited to the working directory and shell commands "
        "start there, but a command may still reference absolute paths. Launching programs is allowed; it will "
        "ask the user for approval first.\n";
  } else if (mode == tools::kDangerFullAccess) {
    out +=
        "- Permissions: full access. You may read and write anywhere on this machine and run any command, "
        "including launching applications and changing system settings. Nothing is sandboxed and no path is "
        "off limits.\n";
    // The path and external-server notes are added only in full-access mode.
    out +=
        "- A relative path is resolved against the working directory above. To reach anywhere else — another "
        "drive, C:\\Windows, the user's home — use an ABSOLUTE path. Absolute paths are not restricted.\n";
    out +=
        "- Some tools are provided by an external MCP server that was started with its own directory scope. If "
        "one of those refuses a path, that is the server's own restriction, not the app's: use the built-in "
        "read, write, edit, ls, glob, grep or shell tools instead, and do not report the refusal as a bug.\n";
  } else {
    out +=
        "- Permissions: read only. You may read files and inspect the system, but you cannot run commands or "
        "modify anything. If the task needs that, say so and ask the user to switch the access mode.\n";
  }
  out += '\n';
  return out;
}

}  // namespace

// Rebuilt on every call in a fixed order: persona or opening, environment, protocol, rules, mode
// rules, collaboration, closing rules, the registry's tools for ctx, memory notes, skills and the
// closing line.
std::string Agent::SystemPrompt(const ContextPtr& ctx) const {
  std::string out;
  std::string persona = Persona();
  out += persona.empty() ? std::string(kDefaultOpening) : persona;

  auto policy = Policy();
  // Without a policy the environment section, permissions text included, is left out.
  if (policy) out += environmentSection(*policy);
  out += kProtocol;
  out += kRules;
  if (ReviewMode()) out += kReviewRule;
  if (PlanMode()) out += kPlanRule;
  if (Collab()) out += kCollab;
  out += kClosingRules;

  out += "Available tools:\n";
  // Each tool's whole Description is listed, in the order the registry returns for this context.
  for (const auto& t : tools_->List(ctx)) out += "- " + t.Name + ": " + t.Description + "\n";

  if (auto mem = tools_->Memory()) {
    std::string notes = mem->Prompt();
    // Memory notes and the skills section are each preceded by a newline and left out when empty.
    if (!notes.empty()) out += "\n" + notes;
  }
  std::string skills = skills::PromptSection(tools_->SkillsRoot());
  if (!skills.empty()) out += "\n" + skills;

  out += kClosing;
  return out;
}

}  // namespace quorrin::agent
