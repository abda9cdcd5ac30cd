/*
 * Checks the exact text the agent builds as its system prompt by assembling the expected prompt
 * from fixed blocks defined here and comparing. The fixture's toolList and env helpers rebuild the
 * variable parts: the current tool list, and the environment block with host, working directory
 * and permission line. With these, each test can compare the whole prompt or slice it at known
 * marker sentences. Tests change one input at a time (access policy, persona, plan approver,
 * change reviewer, collaboration, project memory, installed skills) and check that only the
 * matching block appears, disappears or moves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/modes.hpp"
#include "agent_support.hpp"
#include "memory/store.hpp"
#include "support/platform_only.hpp"

namespace quorrin::agent::testing {
namespace {

using ::testing::HasSubstr;

// The fixed texts, written out independently of the implementation.
const std::string kOpening = "You are a helpful assistant with access to local tools.\n\n";
// Permission line for a read-only policy; env() places it right after the working directory line.
const std::string kReadOnlyLine =
    "- Permissions: read only. You may read files and inspect the system, but you cannot run commands or modify "
    "anything. If the task needs that, say so and ask the user to switch the access mode.\n";
// Permission line for the fixture's default policy, which the full-access test checks before it
// switches.
const std::string kWorkspaceLine =
    "- Permissions: workspace write. File reads are limited to the working directory and shell commands start "
    "there, but a command may still reference absolute paths. Launching programs is allowed; it will ask the user "
    "for approval first.\n";
// Full access produces three lines rather than one, and the whole block is passed to env() as a
// single permissions string.
const std::string kFullAccessLines =
    "- Permissions: full access. You may read and write anywhere on this machine and run any command, including "
    "launching applications and changing system settings. Nothing is sandboxed and no path is off limits.\n"
    "- A relative path is resolved against the working directory above. To reach anywhere else — another drive, "
    "C:\\Windows, the user's home — use an ABSOLUTE path. Absolute paths are not restricted.\n"
    "- Some tools are provided by an external MCP server that was started with its own directory scope. If one of "
    "those refuses a path, that is the server's own restriction, not the app's: use the built-in read, write, "
    "edit, ls, glob, grep or shell tools instead, and do not report the refusal as a bug.\n";
// The tool-call protocol and general rules. The block ends with the sub-agent sentence, whose last
// words the mode-order test uses to find where optional mode lines begin.
const std::string kProtocolAndRules =
    "To use a tool, reply with exactly one line and nothing else:\nTOOL:<name> <json-arguments>\n\nThe arguments "
    "are a single JSON object on the same line. For example:\nTOOL:read {\"file_path\":\"main.go\"}\nTOOL:grep "
    "{\"pattern\":\"func main\",\"include\":\"*.go\"}\nTOOL:edit "
    "{\"file_path\":\"a.go\",\"old_string\":\"x\",\"new_string\":\"y\"}\n\n"
    "Rules:\n"
    "- When you call a tool, that call is your ENTIRE reply. Write nothing before it and nothing after it.\n"
    "- Do not wrap the call in XML, markdown fences or extra prose.\n"
    "- Do not announce the call. Do not write a sentence such as \"I will call the tool\" and then the call; emit "
    "the call alone.\n"
    "- Do not invent a result; the tool output is sent back to you in a follow-up message.\n"
    "- Never claim you lack a capability before checking the tool list below. If a tool could do it, call it and "
    "report what actually happened.\n"
    "- To change a file you must read it first; write and edit refuse an unread file.\n"
    "- For several edits at once, prefer multi_edit over many edit calls; for a diff-shaped change, use "
    "apply_patch. Both are atomic per file: if one hunk fails, that file is left untouched.\n"
    "- To find where something is DEFINED, use find_symbol; to find its uses, use find_references. They are "
    "faster and quieter than grep for this, which returns every mention.\n"
    "- Prefer glob and grep over running shell commands to find or search files.\n"
    "- After changing code, run_tests verifies the change. Test failures are fed back automatically when "
    "self-test is on; otherwise run it yourself and fix what it reports before answering.\n"
    "- For a self-contained side task that would fill this conversation, spawn a sub-agent with spawn_subagent "
    "instead of doing it inline.\n";
// Appears only when a change reviewer is set; the mode test expects it before the plan line.
const std::string kReviewLine =
    "- Review mode is ON. After you finish changing files, call review_changes so the user can accept or reject "
    "them. If it is rejected, every file is reverted and you are told why.\n";
// Appears only when a plan approver is set, and disappears again once the approver is reset to
// null.
const std::string kPlanLine =
    "- Plan mode is ON. For any task that needs more than one step, call the plan tool FIRST to propose your steps "
    "and wait for approval. Do not start work before the plan is approved. A declined plan comes back with the "
    "reason — revise and propose again.\n";
// Follows the protocol rules and any mode or collaboration lines. Its trailing blank line
// separates it from the tool list.
const std::string kLanguageRules =
    "- Write every part of your reply in the same language as the user's most recent message: the commentary "
    "before a call, the answer, and any explanation of an error. Do not switch to English merely because a tool "
    "name, a path or an error message is in English.\n"
    "- Quote text from tool output exactly. Never retype it from memory and never substitute lookalike "
    "characters.\n\n";
// Ends every prompt. When memory and skills blocks are present, they sit between the tool list and
// this closing text.
const std::string kClosing = "\nWhen no tool is needed, just answer normally.\n\nUser: ";

#if defined(__aarch64__)
// Only arm64 and amd64 are distinguished here, so any architecture other than aarch64 is expected
// to read as amd64.
const std::string kArch = "arm64";
#else
const std::string kArch = "amd64";
#endif
// Built once at static initialisation from the platform check, for example "- Host OS:
// windows/amd64\n" on a 64-bit x86 Windows host.
const std::string kHost = std::string("- Host OS: ") + (test::OnWindows() ? "windows/" : "linux/") + kArch + "\n";

// Only needs to be non-null: setting it on the agent is what makes the plan-mode line appear. No
// turn runs here, so the default verdict is never inspected.
struct NoPlan : PlanApprover {
  PlanVerdict ApprovePlan(const ContextPtr&, const Plan&) override { return {}; }
};
// Plays the same role for the review-mode line. Its presence on the agent is what matters, not
// what its methods return.
struct NoReview : ChangeReviewer {
  ReviewDecision ReviewChanges(const ContextPtr&, const std::vector<tools::FileChange>&) override { return {}; }
  Status Revert(const std::vector<tools::FileChange>&) override { return {}; }
};

class SystemPrompt : public AgentTest {
 protected:
  // Rebuilds the tool list from the agent's registry, so the expected text follows whatever tools
  // the current policy exposes. Call it after setting the policy, not before.
  std::string toolList() {
    std::string out = "Available tools:\n";
    for (const auto& t : agent->Tools()->List(Context::background())) out += "- " + t.Name + ": " + t.Description + "\n";
    return out;
  }
  // The newline after the permissions block leaves a blank line before the protocol text, matching
  // the prompt's layout.
  std::string env(const std::string& permissions) {
    return "Environment:\n" + kHost + "- Working directory: " + workspace + "\n" + permissions + "\n";
  }
};

// With a read-only policy and no persona, modes, memory or skills, the prompt is exactly the
// concatenation of the fixed blocks. The extra checks confirm that shell and write are hidden in
// read-only mode.
TEST_F(SystemPrompt, ReadOnlyWithoutExtrasIsExactlyTheDefault) {
  policy->Set(tools::kReadOnly, "never");
  std::string want = kOpening + env(kReadOnlyLine) + kProtocolAndRules + kLanguageRules + toolList() + kClosing;
  EXPECT_EQ(agent->SystemPrompt(Context::background()), want);
  EXPECT_THAT(toolList(), ::testing::Not(HasSubstr("- shell: ")));
  EXPECT_THAT(toolList(), ::testing::Not(HasSubstr("- write: ")));
}

TEST_F(SystemPrompt, PersonaReplacesOnlyTheOpening) {
  std::string plain = agent->SystemPrompt(Context::background());
  agent->SetPersona("You are a careful reviewer.\n\n");
  std::string with = agent->SystemPrompt(Context::background());
  // Slicing at kOpening.size() works because the default prompt starts with kOpening. Everything
  // after the opening must be unchanged.
  EXPECT_EQ(with, "You are a careful reviewer.\n\n" + plain.substr(kOpening.size()));
  // An empty persona restores the default opening rather than leaving the opening blank.
  agent->SetPersona("");
  EXPECT_EQ(agent->SystemPrompt(Context::background()), plain);
}

TEST_F(SystemPrompt, ModeLinesInOrderBeforeTheLanguageRule) {
  agent->SetPlanApprover(std::make_shared<NoPlan>());
  agent->SetChangeReviewer(std::make_shared<NoReview>());
  agent->EnableCollab(true);
  std::string p = agent->SystemPrompt(Context::background());
  // Locates the end of the shared rules by their last sentence, so that "after" begins exactly
  // where the optional mode lines go.
  size_t rules_end = p.find("instead of doing it inline.\n") + std::string("instead of doing it inline.\n").size();
  std::string after = p.substr(rules_end);
  // rfind with a start position of 0 acts as a starts-with check. Expected order: review line,
  // plan line, a blank line, then the collaboration heading.
  EXPECT_EQ(after.rfind(kReviewLine + kPlanLine + "\nMulti-agent collaboration is ON. You lead a small team; you "
                                                  "are not the only worker.\n",
                        0),
            0u);
  // The collaboration block is found by its final sentence, and the language rules must follow it
  // with nothing in between.
  size_t collab_end = after.find("Do not spawn sub-agents to look busy.\n");
  ASSERT_NE(collab_end, std::string::npos);
  EXPECT_EQ(after.substr(collab_end + std::string("Do not spawn sub-agents to look busy.\n").size(),
                         kLanguageRules.size()),
            kLanguageRules);
  // Clearing the approver removes the plan line on the next call, which shows the prompt is
  // rebuilt on every call.
  agent->SetPlanApprover(nullptr);
  EXPECT_THAT(agent->SystemPrompt(Context::background()), ::testing::Not(HasSubstr(kPlanLine)));
}

TEST_F(SystemPrompt, SwitchingToFullAccessChangesThePermissionLines) {
  EXPECT_THAT(agent->SystemPrompt(Context::background()), HasSubstr(env(kWorkspaceLine)));
  // Switching the policy replaces the single workspace line with the three full-access lines
  // inside the same environment block.
  policy->Set(tools::kDangerFullAccess, "never");
  EXPECT_THAT(agent->SystemPrompt(Context::background()), HasSubstr(env(kFullAccessLines)));
}

TEST_F(SystemPrompt, MemoryAndSkillsComeAfterTheToolList) {
  std::string before = agent->SystemPrompt(Context::background());
  ASSERT_TRUE(agent->Tools()->Memory()->Add(memory::kProject, "The build uses Ninja.").has_value());
  // The skill lives under the workspace. Its front matter supplies the name and description that
  // the prompt lists; the body text does not appear in the prompt.
  fs::create_directories(fs::path(workspace) / ".mirelko" / "skills" / "release");
  writeFile(".mirelko/skills/release/SKILL.md",
            "---\nname: release\ndescription: How to cut a release.\n---\n\nSteps.\n");
  std::string p = agent->SystemPrompt(Context::background());
  std::string tools = toolList();
  // Splitting at the tool list lets the test compare everything after it exactly.
  size_t at = p.find(tools);
  ASSERT_NE(at, std::string::npos);
  std::string tail = p.substr(at + tools.size());
  std::string mem = agent->Tools()->Memory()->Prompt();
  EXPECT_THAT(mem, HasSubstr("- The build uses Ninja."));
  // Expected order after the tool list: a blank line, the memory block exactly as
  // Memory()->Prompt() renders it, a blank line, the skills heading with one "- name: description"
  // line per skill, then the closing.
  EXPECT_EQ(tail,
            "\n" + mem + "\n" +
                "Installed skills — instruction packs for particular kinds of work. When a task falls in one of these "
                "areas, read the skill first with the skill tool; it carries guidance you would otherwise have to "
                "guess at.\n- release: How to cut a release.\n" +
                kClosing);
  // The prompt built before the memory entry and skill were added must differ, so later calls do
  // pick up both additions.
  EXPECT_NE(p, before);
}

}  // namespace
}  // namespace quorrin::agent::testing
