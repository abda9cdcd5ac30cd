/*
 * Builds the "apply_patch" tool. Its Run closure decodes the patch string and rejects a missing or
 * blank one. It then passes the patch, with the shared policy and observations and the optional
 * change log, to applyUnifiedPatch, whose summary or error becomes the tool result.
 */
#include "tools/args.hpp"
#include "tools/change_log.hpp"
#include "tools/files/files_tools.hpp"
#include "tools/files/patch.hpp"
#include "tools/observations.hpp"
#include "tools/policy.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::files {

namespace {

struct ApplyPatchArgs {
  std::string patch;
};
QUORRIN_ARGS(ApplyPatchArgs, patch)

constexpr const char* kApplyPatchDescription =
    "Apply a unified diff to files. Input is JSON: {\"patch\":\"--- a/x.go\\n+++ b/x.go\\n@@ ...\"}. Each file must "
    "have been read first. Hunks are matched by context, so the patch need not carry exact line numbers.";

}  // namespace

Tool MakeApplyPatchTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs,
                        std::shared_ptr<ChangeLog> log) {
  Tool t;
  t.Name = "apply_patch";
  t.Description = kApplyPatchDescription;
  t.Schema = ObjectSchema({{"patch", "string", "A unified diff (---/+++/@@) to apply."}}, {"patch"});
  // policy and obs are dereferenced unchecked, so the factory needs them non-null. log may be
  // null, since only its raw pointer is passed on.
  t.Run = [policy, obs, log](const ContextPtr&, const std::string& raw) {
    auto args = Args<ApplyPatchArgs>(raw);
    if (!args || trim_view(args.value.patch).empty()) return ToolResult::err("patch must be a non-empty string");
    auto r = applyUnifiedPatch(*policy, *obs, log.get(), args.value.patch);
    if (!r) return ToolResult::err(r.error());
    return ToolResult::ok(std::move(*r));
  };
  return t;
}

}  // namespace quorrin::tools::files
