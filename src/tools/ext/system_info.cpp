#include "platform/os_info.hpp"
#include "tools/ext/ext_tools.hpp"
#include "tools/sandbox.hpp"

namespace quorrin::tools::ext {

Tool MakeSystemInfoTool(std::shared_ptr<Policy> policy) {
  Tool t;
  t.Name = "system_info";
  t.Description = "Return OS and architecture info.";
  t.Schema = Json();  // no input
  t.Run = [policy](const ContextPtr&, const std::string&) {
    std::string info = std::string("OS=") + platform::kOSName + " ARCH=" + platform::kArchName;
    // What the current mode confines, so the model knows before it tries.
    if (policy) info += "\n" + SandboxStatusLine(*policy);
    return ToolResult::ok(std::move(info));
  };
  return t;
}

}  // namespace quorrin::tools::ext
