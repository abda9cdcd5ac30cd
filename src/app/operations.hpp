// The names of the operations the page may call, in one place: the binding
// table (bindings.cpp) implements exactly these, and the page's typed
// client is checked against this list.
#pragma once

#include <array>
#include <string_view>

namespace quorrin::app {

inline constexpr std::array<std::string_view, 42> kOperations = {
    "AddMCPServer",        "AddMemory",         "AgentModes",
    "ApplySettings",       "Ask",               "AskStream",
    "ClearMemories",       "CompactContext",    "CompactContextStream",
    "Configure",           "DeletePersona",     "ForgetMemory",
    "InstallSkill",        "MCPServers",        "Memories",
    "OpenWorkspace",       "Permissions",       "Personas",
    "PickWorkspace",       "PluginRuntimes",    "ReconnectMCPServers",
    "RemoveMCPServer",     "RemoveSkill",       "ResolveApproval",
    "ResolvePlan",         "ResolveReview",     "RevealInExplorer",
    "RevealSkills",        "SavePersona",       "SetActivePersona",
    "SetAgentModes",       "SetDefaultPermission", "SetMCPServerEnabled",
    "SetPermission",       "SetWorkspace",      "ShellEnabled",
    "Skills",              "StopStream",        "Subagents",
    "ToolCatalog",         "ToolProviders",     "Tools",
};

}  // namespace quorrin::app
