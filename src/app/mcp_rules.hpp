// The workspace-following rule for MCP servers: many file-oriented servers
// take the directory they may touch as their last argument; that argument
// follows the workspace (or the volume root under full access).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorrin::app {

bool looksLikeDirectory(const std::string& arg);
bool isScriptPath(const std::string& arg);
bool mcpRootFollowsWorkspace(const std::vector<std::string>& args);
// The provider's scope: the last argument when it names a directory.
std::string mcpRestrictedTo(const std::vector<std::string>& args);
// The root of the volume holding `path`; "/" on this platform.
std::string volumeRoot(const std::string& path);
std::string mcpRootFor(const std::string& workspace, bool fullAccess);
// The arguments with the last one moved to the current root, and whether
// anything changed.
std::pair<std::vector<std::string>, bool> mcpArgsForPolicy(const std::vector<std::string>& args,
                                                          const std::string& workspace, bool fullAccess);

}  // namespace quorrin::app
