// The tool that reads the web: web_fetch, with an HTTP client of its own.
#pragma once

#include "tools/tool.hpp"

namespace quorrin::tools::web {

Tool MakeWebFetchTool();

}  // namespace quorrin::tools::web
