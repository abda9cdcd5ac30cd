#include "platform/os_info.hpp"
#include "tools/ext/ext_tools.hpp"

namespace quorrin::tools::ext {

Tool MakeSystemInfoTool() {
  Tool t;
  t.Name = "system_info";
  t.Description = "Return OS and architecture info.";
  t.Schema = Json();  // no input
  t.Run = [](const ContextPtr&, const std::string&) {
    return ToolResult::ok(std::string("OS=") + platform::kOSName + " ARCH=" + platform::kArchName);
  };
  return t;
}

}  // namespace quorrin::tools::ext
